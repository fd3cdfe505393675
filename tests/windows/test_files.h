// Files the Windows tests create: 16-bit PCM WAV files and plain byte files,
// written by wide-character path so that non-ASCII and long names work.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace wintest {

// Interleaved 16-bit frames with `channels` values each.
std::vector<uint8_t> make_wav(const std::vector<int16_t>& interleaved, uint16_t channels,
                              uint32_t rate);

// Creates or truncates the file; false when it cannot be written.
bool write_file(std::u16string_view path, const std::vector<uint8_t>& bytes);

// A fresh, empty folder under the temporary folder, named after `tag`.
std::u16string make_scratch_folder(std::u16string_view tag);

// Creates every missing folder of `path` (which may be longer than 260 units).
bool make_folders(std::u16string_view path);

}  // namespace wintest
