// Files for the rhythm tests: WAV files built byte by byte (good or damaged), ROM dumps,
// and temporary folders that disappear with the test.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace rhythm_test {

using Bytes = std::vector<uint8_t>;

inline void put_u16(Bytes& b, uint16_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
inline void put_u32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline void put_id(Bytes& b, const char* id) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(id[i]));
}

// One chunk: identifier, declared size (the body's length unless given), body, and the
// pad byte an odd body needs.
inline void put_chunk(Bytes& b, const char* id, const Bytes& body, int64_t declared = -1) {
    put_id(b, id);
    put_u32(b, declared < 0 ? static_cast<uint32_t>(body.size()) : static_cast<uint32_t>(declared));
    b.insert(b.end(), body.begin(), body.end());
    if (body.size() & 1) b.push_back(0);
}

inline Bytes fmt_body(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits) {
    Bytes f;
    put_u16(f, tag);
    put_u16(f, channels);
    put_u32(f, rate);
    put_u32(f, rate * channels * bits / 8);
    put_u16(f, static_cast<uint16_t>(channels * bits / 8));
    put_u16(f, bits);
    return f;
}

inline Bytes sample_body(const std::vector<int16_t>& samples) {
    Bytes d;
    for (int16_t s : samples) put_u16(d, static_cast<uint16_t>(s));
    return d;
}

// RIFF header around the given chunks (the RIFF size is not checked by the reader).
inline Bytes riff(const Bytes& chunks) {
    Bytes b;
    put_id(b, "RIFF");
    put_u32(b, static_cast<uint32_t>(chunks.size() + 4));
    put_id(b, "WAVE");
    b.insert(b.end(), chunks.begin(), chunks.end());
    return b;
}

struct WavFormat {
    uint16_t tag = 1;
    uint16_t channels = 1;
    uint32_t rate = 8000;
    uint16_t bits = 16;
};

inline Bytes wav(const std::vector<int16_t>& samples, WavFormat format = {}) {
    Bytes chunks;
    put_chunk(chunks, "fmt ", fmt_body(format.tag, format.channels, format.rate, format.bits));
    put_chunk(chunks, "data", sample_body(samples));
    return riff(chunks);
}

// n samples all of the given value.
inline Bytes flat_wav(int16_t value, uint32_t n = 64, uint32_t rate = 8000) {
    return wav(std::vector<int16_t>(n, value), WavFormat{1, 1, rate, 16});
}

inline std::u16string u16(const std::filesystem::path& p) {
    return platform::utf8_to_utf16(p.string());
}

inline void write_bytes(const std::filesystem::path& path, const Bytes& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

inline constexpr const char* kInstrumentNames[6] = {"BD", "SD", "TOP", "HH", "TOM", "RIM"};

// A full set of six flat samples in `folder`; instrument i holds the value base + i.
inline void write_wav_set(const std::filesystem::path& folder, int16_t base, uint32_t rate = 8000) {
    for (int i = 0; i < 6; ++i) {
        write_bytes(folder / (std::string("2608_") + kInstrumentNames[i] + ".WAV"),
                    flat_wav(static_cast<int16_t>(base + i), 64, rate));
    }
}

inline Bytes rom_bytes(size_t size) {
    Bytes rom(size);
    uint32_t x = 12345;
    for (uint8_t& b : rom) {
        x = x * 1103515245u + 12345u;
        b = static_cast<uint8_t>(x >> 16);
    }
    return rom;
}

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempFolder {
  public:
    TempFolder() {
        static int counter = 0;
        path_ = std::filesystem::temp_directory_path() /
                ("qz_rhythm_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

  private:
    std::filesystem::path path_;
};

}  // namespace rhythm_test
