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
#include "tests/support/wav_bytes.h"

namespace rhythm_test {

using namespace wav_bytes;

// The rhythm reader's usual sample: mono 16-bit at 8000 per second.
inline Bytes wav(const std::vector<int16_t>& samples, WavFormat format = {1, 1, 8000, 16}) {
    return wav_file(samples, format);
}

// n samples all of the given value.
inline Bytes flat_wav(int16_t value, uint32_t n = 64, uint32_t rate = 8000) {
    return wav(std::vector<int16_t>(n, value), WavFormat{1, 1, rate, 16});
}

inline std::u16string u16(const std::filesystem::path& p) {
    return platform::utf8_to_utf16(p.string());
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
