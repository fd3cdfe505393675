// Operating-system services behind one small interface: a POSIX implementation
// and a Windows one. Paths are UTF-16 text, as the host hands them to us.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

#ifdef _WIN32
inline constexpr char16_t kPathSeparator = u'\\';
#else
inline constexpr char16_t kPathSeparator = u'/';
#endif

// ---- Text ----
std::string utf16_to_utf8(std::u16string_view text);
// Invalid sequences become U+FFFD.
std::u16string utf8_to_utf16(std::string_view text);
// Strict decoders: false when the bytes are not valid in that encoding.
bool decode_utf8_strict(std::string_view bytes, std::u16string& out);
bool decode_shift_jis(std::string_view bytes, std::u16string& out);  // code page 932

// ---- Folders (no trailing separator; empty when unknown) ----
std::u16string module_folder();           // folder of the plug-in library itself
std::u16string host_executable_folder();  // folder of the program that loaded us
std::u16string temp_folder();             // the user's temporary folder
std::u16string local_app_data_folder();   // LOCALAPPDATA, or the platform's equivalent
std::optional<std::u16string> environment_variable(std::u16string_view name);
std::u16string join_path(std::u16string_view folder, std::u16string_view name);

// ---- Files ----
// Reads the whole file when it holds at most max_size bytes (shared read access).
bool read_whole_file(std::u16string_view path, std::vector<uint8_t>& out,
                     uint64_t max_size = UINT64_MAX);
bool file_exists(std::u16string_view path);
bool create_directory(std::u16string_view path);
bool delete_file(std::u16string_view path);

// ---- Audio files of other formats (Media Foundation on Windows, libsndfile on POSIX) ----
struct DecodedAudio {
    std::vector<int16_t> samples;  // mono: the mean of the channels
    uint32_t rate = 0;
};
bool decode_audio_file(std::u16string_view path, DecodedAudio& out);

}  // namespace platform
