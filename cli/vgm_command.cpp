// vestra vgm: plays the YM2608 / YM2203 commands of a VGM log through the chip emulation
// and writes a 16-bit stereo WAV file.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string_view>

#include "cli/commands.h"
#include "cli/vgm_player.h"

namespace {

constexpr size_t kMaxFileBytes = 256u << 20;  // compressed or not

bool read_file(const char* path, size_t limit, std::vector<uint8_t>& data) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    in.seekg(0, std::ios::end);
    std::streamoff size = in.tellg();
    if (size < 0 || static_cast<uint64_t>(size) > limit) return false;
    in.seekg(0);
    data.resize(static_cast<size_t>(size));
    in.read(reinterpret_cast<char*>(data.data()), size);
    return static_cast<std::streamoff>(in.gcount()) == size;
}

void put_u32(std::FILE* f, uint32_t v) {
    uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    std::fwrite(b, 1, 4, f);
}
void put_u16(std::FILE* f, uint16_t v) {
    uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)};
    std::fwrite(b, 1, 2, f);
}

void write_wav_header(std::FILE* f, uint32_t rate, uint64_t frames) {
    uint64_t bytes = std::min<uint64_t>(frames * 4, 0xffffffffu - 36);
    std::fwrite("RIFF", 1, 4, f);
    put_u32(f, static_cast<uint32_t>(36 + bytes));
    std::fwrite("WAVEfmt ", 1, 8, f);
    put_u32(f, 16);
    put_u16(f, 1);
    put_u16(f, 2);
    put_u32(f, rate);
    put_u32(f, rate * 4);
    put_u16(f, 4);
    put_u16(f, 16);
    std::fwrite("data", 1, 4, f);
    put_u32(f, static_cast<uint32_t>(bytes));
}

int usage() {
    std::fprintf(stderr,
                 "usage: vestra vgm FILE.vgm|FILE.vgz -o OUT.wav [--rate HZ] [--rom FILE]\n");
    return 2;
}

}  // namespace

int vgm_command(CommandArgs args) {
    const char* input = nullptr;
    const char* output = nullptr;
    const char* rom_path = nullptr;
    vgm::render_options options;
    for (size_t i = 0; i < args.size(); ++i) {
        std::string_view a = args[i];
        bool has_value = i + 1 < args.size();
        if (a == "-o" && has_value) {
            output = args[++i];
        } else if (a == "--rate" && has_value) {
            char* end = nullptr;
            unsigned long r = std::strtoul(args[++i], &end, 10);
            if (*end != '\0' || r < 8000 || r > 192000) {
                std::fprintf(stderr, "vestra vgm: --rate must be 8000..192000\n");
                return 2;
            }
            options.rate = static_cast<uint32_t>(r);
        } else if (a == "--rom" && has_value) {
            rom_path = args[++i];
        } else if (!a.empty() && a[0] != '-' && !input) {
            input = args[i];
        } else {
            return usage();
        }
    }
    if (!input || !output) return usage();

    if (rom_path && !read_file(rom_path, vgm::kRhythmRomMax, options.rhythm_rom)) {
        std::fprintf(stderr, "vestra vgm: cannot read the rhythm ROM %s (at most 256 KiB)\n",
                     rom_path);
        return 1;
    }
    std::vector<uint8_t> data;
    if (!read_file(input, kMaxFileBytes, data)) {
        std::fprintf(stderr, "vestra vgm: cannot read %s\n", input);
        return 1;
    }
    std::FILE* f = std::fopen(output, "wb");
    if (!f) {
        std::fprintf(stderr, "vestra vgm: cannot write %s\n", output);
        return 1;
    }
    write_wav_header(f, options.rate, 0);
    bool write_failed = false;
    std::vector<uint8_t> bytes;
    vgm::frame_sink sink = [&](const int16_t* frames, size_t count) {
        bytes.resize(count * 4);
        for (size_t i = 0; i < count * 2; ++i) {
            bytes[i * 2] = static_cast<uint8_t>(frames[i]);
            bytes[i * 2 + 1] = static_cast<uint8_t>(static_cast<uint16_t>(frames[i]) >> 8);
        }
        write_failed =
            write_failed || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size();
    };
    vgm::render_summary summary;
    std::string error;
    bool ok = vgm::render(data, options, sink, summary, error);
    if (ok) {
        std::fseek(f, 0, SEEK_SET);
        write_wav_header(f, options.rate, summary.frames);
    }
    write_failed = write_failed || std::fclose(f) != 0;
    if (!ok) {
        std::remove(output);
        std::fprintf(stderr, "vestra vgm: %s: %s\n", input, error.c_str());
        return 1;
    }
    if (write_failed) {
        std::fprintf(stderr, "vestra vgm: writing %s failed\n", output);
        return 1;
    }
    if (!summary.warning.empty()) std::fprintf(stderr, "vestra vgm: %s\n", summary.warning.c_str());
    std::printf("%s: %llu frames at %u Hz\n", output,
                static_cast<unsigned long long>(summary.frames), options.rate);
    return 0;
}
