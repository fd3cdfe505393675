// File reading, existence, folder creation and deletion with the wide-character
// Windows API, so that any path the host hands us (non-ASCII, long) works.
#include <windows.h>

#include <algorithm>
#include <new>

#include "platform/platform.h"
#include "platform/platform_windows.h"

namespace platform {
namespace {

// Closes a handle when the scope ends.
struct HandleCloser {
    HANDLE handle;
    ~HandleCloser() {
        if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    }
};

// ReadFile moves at most a DWORD per call; 16 MiB steps keep each call modest.
constexpr DWORD kReadChunk = 16u << 20;

}  // namespace

bool read_whole_file(std::u16string_view path, std::vector<uint8_t>& out, uint64_t max_size) {
    std::wstring win32_path = to_win32_path(path);
    if (win32_path.empty()) return false;
    // Others may keep reading the file while we do; a writer holding it blocks us.
    HandleCloser file{CreateFileW(win32_path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)};
    if (file.handle == INVALID_HANDLE_VALUE) return false;

    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file.handle, &size) || size.QuadPart < 0) return false;
    uint64_t bytes = static_cast<uint64_t>(size.QuadPart);
    if (bytes > max_size || bytes > SIZE_MAX / 2) return false;

    std::vector<uint8_t> data;
    try {
        data.resize(static_cast<size_t>(bytes));
    } catch (const std::bad_alloc&) {
        return false;
    }
    size_t done = 0;
    while (done < data.size()) {
        DWORD want = static_cast<DWORD>(std::min<size_t>(data.size() - done, kReadChunk));
        DWORD got = 0;
        if (!ReadFile(file.handle, data.data() + done, want, &got, nullptr) || got == 0) break;
        done += got;
    }
    if (done != data.size()) return false;  // the file shrank or could not be read
    out = std::move(data);
    return true;
}

bool read_file_prefix(std::u16string_view path, size_t max_bytes, std::vector<uint8_t>& out) {
    std::wstring win32_path = to_win32_path(path);
    if (win32_path.empty()) return false;
    HandleCloser file{CreateFileW(win32_path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)};
    if (file.handle == INVALID_HANDLE_VALUE) return false;
    std::vector<uint8_t> data(max_bytes);
    size_t done = 0;
    while (done < data.size()) {
        DWORD want = static_cast<DWORD>(std::min<size_t>(data.size() - done, kReadChunk));
        DWORD got = 0;
        if (!ReadFile(file.handle, data.data() + done, want, &got, nullptr)) return false;
        if (got == 0) break;
        done += got;
    }
    data.resize(done);
    out = std::move(data);
    return true;
}

bool file_exists(std::u16string_view path) {
    std::wstring win32_path = to_win32_path(path);
    if (win32_path.empty()) return false;
    DWORD attributes = GetFileAttributesW(win32_path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool file_stamp(std::u16string_view path, FileStamp& out) {
    std::wstring win32_path = to_win32_path(path);
    if (win32_path.empty()) return false;
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(win32_path.c_str(), GetFileExInfoStandard, &data) ||
        (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        return false;
    }
    out.size = static_cast<uint64_t>(data.nFileSizeHigh) << 32 | data.nFileSizeLow;
    out.modified =
        static_cast<int64_t>(static_cast<uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32 |
                             data.ftLastWriteTime.dwLowDateTime);
    return true;
}

bool create_directory(std::u16string_view path) {
    std::wstring win32_path = to_win32_path(path);
    if (win32_path.empty()) return false;
    if (CreateDirectoryW(win32_path.c_str(), nullptr)) return true;
    // A folder that is already there is what the caller wanted.
    DWORD attributes = GetFileAttributesW(win32_path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool delete_file(std::u16string_view path) {
    std::wstring win32_path = to_win32_path(path);
    if (win32_path.empty()) return false;
    return DeleteFileW(win32_path.c_str()) != 0;
}

}  // namespace platform
