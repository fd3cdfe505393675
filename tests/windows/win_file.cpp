/*
 * Serves a file on disk to the plug-in through the host's file interface, with one Win32 handle
 * behind reading, seeking and size queries. Reads and seeks share that handle's file pointer, so
 * their order matters. When opening failed, those calls answer 0, or -1 for a seek. References are
 * counted but reaching zero destroys nothing; the handle closes with the object.
 */
#include "tests/windows/win_file.h"

#include "platform/platform_windows.h"

using namespace plugin;

namespace wintest {

WinFile::WinFile(std::u16string path) : path_(std::move(path)) {
    std::wstring win32_path = platform::to_win32_path(path_);
    handle_ = CreateFileW(win32_path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
}

WinFile::~WinFile() {
    if (valid()) CloseHandle(handle_);
}

HmxStatus HMX_CALL WinFile::QueryInterface(const HmxGuid& iid, void** out) {
    if (out == nullptr) return kHmxInvalidArg;
    if (iid == kIidHmxFile || iid == kIidUnknown) {
        *out = static_cast<IHmxFile*>(this);
        // The pointer handed out carries a reference that the caller must give back through
        // Release.
        AddRef();
        return kHmxOk;
    }
    *out = nullptr;
    return kHmxNoInterface;
}

uint32_t HMX_CALL WinFile::Read(void* buffer, uint32_t count) {
    DWORD got = 0;
    if (!valid() || buffer == nullptr || !ReadFile(handle_, buffer, count, &got, nullptr)) return 0;
    return got;
}

int32_t HMX_CALL WinFile::Seek(int64_t offset, uint32_t origin) {
    LARGE_INTEGER distance;
    distance.QuadPart = offset;
    // An origin other than 1 or 2 counts from the start of the file.
    DWORD method = origin == 1 ? FILE_CURRENT : origin == 2 ? FILE_END : FILE_BEGIN;
    return valid() && SetFilePointerEx(handle_, distance, nullptr, method) ? 0 : -1;
}

uint64_t HMX_CALL WinFile::GetSize() {
    LARGE_INTEGER size{};
    return valid() && GetFileSizeEx(handle_, &size) ? static_cast<uint64_t>(size.QuadPart) : 0;
}

uint64_t HMX_CALL WinFile::Tell() {
    // A move by zero from the current position reports it without changing it.
    LARGE_INTEGER zero{};
    LARGE_INTEGER position{};
    return valid() && SetFilePointerEx(handle_, zero, &position, FILE_CURRENT)
               ? static_cast<uint64_t>(position.QuadPart)
               : 0;
}

// The name part of the path, cut to fit the caller's buffer.
int32_t HMX_CALL WinFile::GetFileName(char16_t* buffer, uint32_t capacity) {
    if (buffer == nullptr || capacity == 0) return 0;
    size_t cut = path_.find_last_of(u"\\/");
    std::u16string name = cut == std::u16string::npos ? path_ : path_.substr(cut + 1);
    // One unit is kept for the closing zero: capacity 5 turns "song.fpy" into "song".
    size_t length = std::min<size_t>(name.size(), capacity - 1);
    name.copy(buffer, length);
    buffer[length] = 0;
    return 1;
}

int32_t HMX_CALL WinFile::GetRealFileName(const char16_t** path) {
    if (path == nullptr) return 0;
    *path = path_.c_str();
    return 1;
}

}  // namespace wintest
