// A folder of published files on POSIX systems. The folder is held open, and every file is
// reached relative to it without following symbolic links, so that once the folder has
// been checked (ours, a real folder) nothing another user does can redirect a write. New
// content appears by rename, so readers never see a file that is still being filled.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/platform.h"

namespace platform {

struct OutputFolder::State {
    // Published files held open between writes: a monitor keeps two.
    struct OpenFile {
        std::u16string name;
        int fd = -1;
    };
    static constexpr int kOpenFiles = 4;
    // Native names of the files replaced whole, and the name each new content is written
    // under before it is renamed into place: worked out once, so replacing allocates nothing.
    struct ReplacedFile {
        std::u16string name;
        std::string native;
        std::string temp;
    };
    static constexpr int kReplacedFiles = 4;

    std::string path;
    int folder = -1;
    OpenFile files[kOpenFiles];
    int next_victim = 0;
    ReplacedFile replaced[kReplacedFiles];
    int next_replaced = 0;
    uint32_t temp_serial = 0;
};

namespace {

bool write_fully(int fd, const void* data, size_t size, uint64_t offset) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, bytes, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n;
        size -= static_cast<size_t>(n);
        offset += static_cast<uint64_t>(n);
    }
    return true;
}

// Creates the folder (private to the user) when missing and opens it, refusing a symbolic
// link, anything that is not a folder, and a folder that belongs to someone else.
int open_own_folder(const std::string& path) {
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return -1;
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A file we may keep writing into: a regular file of ours that is still in the folder.
bool usable_file(int fd, uint64_t min_size) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
           st.st_nlink > 0 && static_cast<uint64_t>(st.st_size) >= min_size;
}

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

}  // namespace

OutputFolder::OutputFolder() : state_(std::make_unique<State>()) {}

OutputFolder::~OutputFolder() {
    close();
}

bool OutputFolder::open(std::u16string_view path) {
    close();
    state_->path = utf16_to_utf8(path);
    if (state_->path.empty()) return false;
    state_->folder = open_own_folder(state_->path);
    return state_->folder >= 0;
}

void OutputFolder::close() {
    for (State::OpenFile& f : state_->files) {
        close_fd(f.fd);
        f.name.clear();
    }
    close_fd(state_->folder);
}

bool OutputFolder::is_open() const {
    return state_->folder >= 0;
}

namespace {

// The open file of that name, or null.
OutputFolder::State::OpenFile* find_open(OutputFolder::State& s, std::u16string_view name) {
    for (auto& f : s.files) {
        if (f.fd >= 0 && f.name == name) return &f;
    }
    return nullptr;
}

void forget(OutputFolder::State& s, std::u16string_view name) {
    if (auto* f = find_open(s, name)) close_fd(f->fd);
}

// Fills a new file under a name of its own and renames it into place. Returns the new
// file's descriptor (open for writing) or -1.
int publish_new_file(OutputFolder::State& s, const std::string& name, const FreshFile& fresh) {
    char suffix[64];
    std::snprintf(suffix, sizeof suffix, ".%ld.%p.%u.tmp", static_cast<long>(::getpid()),
                  static_cast<void*>(&s), s.temp_serial++);
    const std::string temp = "." + name + suffix;
    const int fd =
        ::openat(s.folder, temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return -1;
    const bool filled = (fresh.head_size == 0 || write_fully(fd, fresh.head, fresh.head_size, 0)) &&
                        ::ftruncate(fd, static_cast<off_t>(fresh.size)) == 0;
    if (!filled || ::renameat(s.folder, temp.c_str(), s.folder, name.c_str()) != 0) {
        ::unlinkat(s.folder, temp.c_str(), 0);
        ::close(fd);
        return -1;
    }
    return fd;
}

// The folder may have been removed since it was opened (temporary folders get cleaned):
// then it is made again.
bool reopen_folder_if_gone(OutputFolder::State& s) {
    struct stat st {};
    if (s.folder >= 0 && ::fstat(s.folder, &st) == 0 && st.st_nlink > 0) return false;
    for (auto& f : s.files) close_fd(f.fd);
    close_fd(s.folder);
    s.folder = open_own_folder(s.path);
    return s.folder >= 0;
}

// Opens the named file for writing in place, publishing a fresh one when it is missing,
// not ours, or too short.
int open_for_update(OutputFolder::State& s, std::u16string_view name, const FreshFile& fresh) {
    const std::string native = utf16_to_utf8(name);
    for (int attempt = 0; attempt < 2; ++attempt) {
        int fd = ::openat(s.folder, native.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0 && !usable_file(fd, fresh.size)) close_fd(fd);
        if (fd < 0) fd = publish_new_file(s, native, fresh);
        if (fd >= 0) return fd;
        if (!reopen_folder_if_gone(s)) break;
    }
    return -1;
}

}  // namespace

bool OutputFolder::delete_file(std::u16string_view name) {
    if (!is_open()) return false;
    forget(*state_, name);
    const std::string native = utf16_to_utf8(name);
    return !native.empty() &&
           (::unlinkat(state_->folder, native.c_str(), 0) == 0 || errno == ENOENT);
}

namespace {

const OutputFolder::State::ReplacedFile& replaced_file(OutputFolder::State& s,
                                                       std::u16string_view name) {
    for (const auto& r : s.replaced) {
        if (!r.native.empty() && r.name == name) return r;
    }
    auto& r = s.replaced[s.next_replaced];
    s.next_replaced = (s.next_replaced + 1) % OutputFolder::State::kReplacedFiles;
    r.name.assign(name);
    r.native = utf16_to_utf8(name);
    char suffix[64];
    std::snprintf(suffix, sizeof suffix, ".%ld.%p.tmp", static_cast<long>(::getpid()),
                  static_cast<void*>(&s));
    r.temp = "." + r.native + suffix;
    return r;
}

// Writes the content under the temporary name, then renames it over the file: a reader has
// the previous file or the new one, never one being written.
bool replace_by_rename(OutputFolder::State& s, const OutputFolder::State::ReplacedFile& r,
                       const void* data, size_t size) {
    ::unlinkat(s.folder, r.temp.c_str(), 0);  // left behind by a writer that died
    const int fd = ::openat(s.folder, r.temp.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const bool written = write_fully(fd, data, size, 0);
    ::close(fd);
    if (!written || ::renameat(s.folder, r.temp.c_str(), s.folder, r.native.c_str()) != 0) {
        ::unlinkat(s.folder, r.temp.c_str(), 0);
        return false;
    }
    return true;
}

}  // namespace

bool OutputFolder::replace_file(std::u16string_view name, const void* data, size_t size) {
    if (!is_open()) return false;
    forget(*state_, name);
    const State::ReplacedFile& r = replaced_file(*state_, name);
    if (r.native.empty()) return false;
    if (replace_by_rename(*state_, r, data, size)) return true;
    return reopen_folder_if_gone(*state_) && replace_by_rename(*state_, r, data, size);
}

bool OutputFolder::write_at(std::u16string_view name, const FreshFile& fresh,
                            std::initializer_list<Piece> pieces) {
    if (!is_open() && !reopen_folder_if_gone(*state_)) return false;
    State& s = *state_;
    State::OpenFile* file = find_open(s, name);
    // Someone may have deleted, replaced or cut the file since the last write.
    if (file && !usable_file(file->fd, fresh.size)) {
        close_fd(file->fd);
        file = nullptr;
    }
    if (!file) {
        const int fd = open_for_update(s, name, fresh);
        if (fd < 0) return false;
        file = &s.files[s.next_victim];
        s.next_victim = (s.next_victim + 1) % State::kOpenFiles;
        close_fd(file->fd);
        file->name.assign(name);
        file->fd = fd;
    }
    for (const Piece& piece : pieces) {
        if (!write_fully(file->fd, piece.data, piece.size, piece.offset)) return false;
    }
    return true;
}

}  // namespace platform
