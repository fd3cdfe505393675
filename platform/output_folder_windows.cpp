// A folder of published files on Windows: each write opens the file shared for reading,
// writing and deletion, so that readers and other writers are never locked out, writes
// and closes it again. Whole files are replaced by writing a file of their own and moving it
// over the old one.
#include <windows.h>

#include <cstdint>
#include <string>

#include "platform/platform.h"
#include "platform/platform_windows.h"

namespace platform {

struct OutputFolder::State {
    // Full paths of the files written so far, worked out once: writes allocate nothing.
    struct KnownFile {
        std::u16string name;
        std::wstring path;
        std::wstring temp_path;  // where a whole new content is written before the move
    };
    static constexpr int kKnownFiles = 4;

    std::u16string path;
    bool open = false;
    KnownFile known[kKnownFiles];
    int next_victim = 0;

    KnownFile& known_file(std::u16string_view name) {
        for (KnownFile& k : known) {
            if (!k.path.empty() && k.name == name) return k;
        }
        KnownFile& k = known[next_victim];
        next_victim = (next_victim + 1) % kKnownFiles;
        k.name.assign(name);
        k.path = to_win32_path(join_path(path, name));
        k.temp_path.clear();
        if (!k.path.empty()) {
            k.temp_path = k.path + L"." + std::to_wstring(GetCurrentProcessId()) + L"." +
                          std::to_wstring(reinterpret_cast<uintptr_t>(this)) + L".tmp";
        }
        return k;
    }
    const std::wstring& path_of(std::u16string_view name) { return known_file(name).path; }
};

namespace {

struct HandleCloser {
    HANDLE handle;
    ~HandleCloser() {
        if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    }
};

bool write_fully(HANDLE file, const void* data, size_t size, uint64_t offset) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    while (size > 0) {
        OVERLAPPED where{};
        where.Offset = static_cast<DWORD>(offset);
        where.OffsetHigh = static_cast<DWORD>(offset >> 32);
        const DWORD want = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
        DWORD done = 0;
        if (!WriteFile(file, bytes, want, &done, &where) || done == 0) return false;
        bytes += done;
        size -= done;
        offset += done;
    }
    return true;
}

bool set_size(HANDLE file, uint64_t size) {
    LARGE_INTEGER at{};
    at.QuadPart = static_cast<LONGLONG>(size);
    return SetFilePointerEx(file, at, nullptr, FILE_BEGIN) && SetEndOfFile(file);
}

// Opens a file of the folder; the folder is made again when it has gone away.
HANDLE open_path_in_folder(OutputFolder::State& s, const std::wstring& path, DWORD disposition) {
    if (path.empty()) return INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 2; ++attempt) {
        HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) return file;
        if (GetLastError() != ERROR_PATH_NOT_FOUND || !create_directory(s.path)) break;
    }
    return INVALID_HANDLE_VALUE;
}

HANDLE open_in_folder(OutputFolder::State& s, std::u16string_view name, DWORD disposition) {
    return open_path_in_folder(s, s.path_of(name), disposition);
}

}  // namespace

OutputFolder::OutputFolder() : state_(std::make_unique<State>()) {}

OutputFolder::~OutputFolder() = default;

bool OutputFolder::open(std::u16string_view path) {
    state_->path.assign(path);
    for (State::KnownFile& k : state_->known) k = State::KnownFile{};
    state_->open = !path.empty() && create_directory(path);
    return state_->open;
}

void OutputFolder::close() {
    state_->open = false;
}

bool OutputFolder::is_open() const {
    return state_->open;
}

bool OutputFolder::delete_file(std::u16string_view name) {
    if (!state_->open) return false;
    const std::wstring& path = state_->path_of(name);
    if (path.empty()) return false;
    return DeleteFileW(path.c_str()) != 0 || GetLastError() == ERROR_FILE_NOT_FOUND;
}

// A reader that holds the file open can keep the move out: then the file stays as it was
// (whole) and the call fails.
bool OutputFolder::replace_file(std::u16string_view name, const void* data, size_t size) {
    if (!state_->open) return false;
    const State::KnownFile& known = state_->known_file(name);
    const std::wstring& path = known.path;
    const std::wstring& temp = known.temp_path;
    if (path.empty()) return false;
    bool written = false;
    {
        HandleCloser file{open_path_in_folder(*state_, temp, CREATE_ALWAYS)};
        written = file.handle != INVALID_HANDLE_VALUE && write_fully(file.handle, data, size, 0);
    }
    if (written && MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
    DeleteFileW(temp.c_str());
    return false;
}

bool OutputFolder::write_at(std::u16string_view name, const FreshFile& fresh,
                            std::initializer_list<Piece> pieces) {
    if (!state_->open) return false;
    HandleCloser file{open_in_folder(*state_, name, OPEN_ALWAYS)};
    if (file.handle == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER length{};
    if (!GetFileSizeEx(file.handle, &length)) return false;
    if (static_cast<uint64_t>(length.QuadPart) < fresh.size) {
        // Emptied first, so that everything after the head reads as zeros.
        if (!set_size(file.handle, 0)) return false;
        if (fresh.head_size != 0 && !write_fully(file.handle, fresh.head, fresh.head_size, 0)) {
            return false;
        }
        if (!set_size(file.handle, fresh.size)) return false;
    }
    for (const Piece& piece : pieces) {
        if (!write_fully(file.handle, piece.data, piece.size, piece.offset)) return false;
    }
    return true;
}

}  // namespace platform
