// Operating-system services behind one small interface: a POSIX implementation
// and a Windows one. Paths are UTF-16 text, as the host hands them to us.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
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
// Reads at most max_bytes from the start of a file (shared read access).
bool read_file_prefix(std::u16string_view path, size_t max_bytes, std::vector<uint8_t>& out);
bool file_exists(std::u16string_view path);
// Size and last-write time of a regular file: enough to tell that it changed since.
struct FileStamp {
    uint64_t size = 0;
    int64_t modified = 0;  // in the system's own units
    bool operator==(const FileStamp&) const = default;
};
bool file_stamp(std::u16string_view path, FileStamp& out);
bool create_directory(std::u16string_view path);
bool delete_file(std::u16string_view path);

// ---- Audio files of other formats (Media Foundation on Windows, libsndfile on POSIX) ----
struct DecodedAudio {
    std::vector<int16_t> samples;  // mono: the mean of the channels
    uint32_t rate = 0;
};
bool decode_audio_file(std::u16string_view path, DecodedAudio& out);

// ---- Files kept up to date for other programs to read (the register monitor) ----
// A file of `size` bytes that starts with `head` and holds zeros after it.
struct FreshFile {
    uint64_t size = 0;
    const void* head = nullptr;
    size_t head_size = 0;
};

// A folder this process publishes files in. On POSIX the folder is created private to the
// user (mode 0700) and refused when it is a symbolic link or belongs to another user, and
// its files are never opened through a symbolic link, so that no other local user can
// redirect the writes; readers always find whole files. Writes allocate nothing once a
// file is open, so they may run in a render path.
class OutputFolder {
  public:
    OutputFolder();
    ~OutputFolder();
    OutputFolder(const OutputFolder&) = delete;
    OutputFolder& operator=(const OutputFolder&) = delete;

    // Creates the folder when missing; false when it cannot be used.
    bool open(std::u16string_view path);
    void close();
    bool is_open() const;
    // A missing file counts as deleted.
    bool delete_file(std::u16string_view name);
    // Writes a whole file: the new content is written under another name and renamed into
    // place, so readers find either the previous file or all of the new one, and a reader
    // that has the file open keeps what it opened. Allocates nothing once the name was
    // replaced before (up to four names), so it may run in a render path.
    bool replace_file(std::u16string_view name, const void* data, size_t size);
    // Writes each piece at its offset of a file, in order, each in one write. A missing file,
    // or one shorter than fresh.size, is first replaced by `fresh`. Files stay open between
    // writes where the platform allows it.
    struct Piece {
        uint64_t offset;
        const void* data;
        size_t size;
    };
    bool write_at(std::u16string_view name, const FreshFile& fresh,
                  std::initializer_list<Piece> pieces);

    struct State;  // each platform's own

  private:
    std::unique_ptr<State> state_;
};

}  // namespace platform
