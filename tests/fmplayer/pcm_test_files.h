// Small audio files for the extra-track tests: the WAV builders, and folders in the test's
// working folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/wav_bytes.h"

namespace pcm_test {

using namespace wav_bytes;

// A fresh empty folder under the test's working folder.
inline std::filesystem::path fresh_folder(std::string_view name) {
    const std::filesystem::path folder = std::filesystem::current_path() / std::string(name);
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
}

inline std::u16string u16(const std::filesystem::path& path) {
    return path.u16string();
}

}  // namespace pcm_test
