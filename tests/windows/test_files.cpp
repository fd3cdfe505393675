/*
 * Builds WAV images in memory and puts bytes and folders on disk for the tests. Small writers
 * append to one vector, so the fields of the WAV header come out in the order of the calls. Paths
 * arrive as UTF-16 and are turned into Win32 form just before the file is opened. The scratch
 * folder is made by the same walk over parent folders that callers use for nested paths.
 */
#include "tests/windows/test_files.h"

#include <windows.h>

#include "platform/platform.h"
#include "platform/platform_windows.h"

namespace wintest {
namespace {

// Low byte first whatever the machine's byte order: 0x1234 is appended as 34 12.
void put_u16(std::vector<uint8_t>& out, uint16_t value) {
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

void put_u32(std::vector<uint8_t>& out, uint32_t value) {
    put_u16(out, static_cast<uint16_t>(value));
    put_u16(out, static_cast<uint16_t>(value >> 16));
}

void put_tag(std::vector<uint8_t>& out, const char* tag) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(tag[i]));
}

}  // namespace

std::vector<uint8_t> make_wav(const std::vector<int16_t>& interleaved, uint16_t channels,
                              uint32_t rate) {
    uint32_t data_size = static_cast<uint32_t>(interleaved.size() * 2);
    std::vector<uint8_t> out;
    out.reserve(44 + data_size);
    put_tag(out, "RIFF");
    // The RIFF size leaves out its own 8 bytes: 44 header bytes less 8 is 36.
    put_u32(out, 36 + data_size);
    put_tag(out, "WAVE");
    put_tag(out, "fmt ");
    put_u32(out, 16);
    put_u16(out, 1);  // PCM
    put_u16(out, channels);
    put_u32(out, rate);
    put_u32(out, rate * channels * 2);
    put_u16(out, static_cast<uint16_t>(channels * 2));
    put_u16(out, 16);
    put_tag(out, "data");
    put_u32(out, data_size);
    for (int16_t value : interleaved) put_u16(out, static_cast<uint16_t>(value));
    return out;
}

bool write_file(std::u16string_view path, const std::vector<uint8_t>& bytes) {
    std::wstring win32_path = platform::to_win32_path(path);
    HANDLE file = CreateFileW(win32_path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    // Empty input skips WriteFile; `written` stays 0 and matches the size, so an empty file counts
    // as success.
    bool ok = bytes.empty() ||
              WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
    return ok && written == bytes.size();
}

std::u16string make_scratch_folder(std::u16string_view tag) {
    std::string process = std::to_string(GetCurrentProcessId());
    std::u16string folder =
        platform::temp_folder() + u"\\qzvestra-wintest-" + std::u16string(tag) + u"-";
    folder.append(process.begin(), process.end());
    make_folders(folder);
    return folder;
}

bool make_folders(std::u16string_view path) {
    // Starting at index 3 steps over a root such as "C:\". Results for the parents are ignored;
    // the last folder alone decides the return value.
    for (size_t cut = path.find_first_of(u"\\/", 3); cut != std::u16string_view::npos;
         cut = path.find_first_of(u"\\/", cut + 1)) {
        platform::create_directory(path.substr(0, cut));
    }
    return platform::create_directory(path);
}

}  // namespace wintest
