// A host in a test program: the module with a configuration store (register monitor off,
// so that many decoders at once publish nothing), opening songs from bytes in memory.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "plugin/com_ref.h"
#include "plugin/decoder_module.h"
#include "plugin/hmx_guids.h"
#include "tests/support/host_objects.h"

namespace host_harness {

inline std::vector<uint8_t> example(const std::string& name) {
    std::ifstream in(std::string(QZ_TEST_EXAMPLES) + "/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Host {
    test_host::ConfigStore config;
    test_host::Provider provider{&config};
    test_host::HostObject host{&provider};
    plugin::ComRef<plugin::IHmxDecoderModule> module;

    Host() {
        config.set(u"monitor", 0);
        void* out = nullptr;
        create_decoder_module(&plugin::kIidHmxDecoderModule, &out, &host);
        module = plugin::ComRef<plugin::IHmxDecoderModule>::adopt(
            static_cast<plugin::IHmxDecoderModule*>(out));
    }
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    // The song's decoder at the rate asked for, or null.
    plugin::IHmxDecoder* open(const std::vector<uint8_t>& song, const std::u16string& name,
                              uint32_t rate) {
        uint8_t format[100] = {};
        std::memcpy(format + 16, &rate, sizeof rate);
        test_host::MemoryFile file(song, name, u"");
        plugin::IHmxDecoder* decoder = nullptr;
        return module->Open(format, &file, nullptr, &decoder) == 1 ? decoder : nullptr;
    }
};

// Frames rendered in blocks of `block`, appended to out; false when a render came short.
inline bool render(plugin::IHmxDecoder* d, uint32_t frames, uint32_t block,
                   std::vector<int16_t>& out) {
    std::vector<int16_t> buffer(2 * static_cast<size_t>(block));
    for (uint32_t done = 0; done < frames; done += block) {
        const uint32_t n = std::min(block, frames - done);
        if (d->Render(buffer.data(), n) != n) return false;
        out.insert(out.end(), buffer.begin(), buffer.begin() + 2 * static_cast<ptrdiff_t>(n));
    }
    return true;
}

}  // namespace host_harness
