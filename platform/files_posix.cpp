// Whole-file reading and small file-system operations on POSIX systems.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/platform.h"

namespace platform {
namespace {

std::string native(std::u16string_view path) {
    return utf16_to_utf8(path);
}

}  // namespace

// Fills out only on success, so a failed call leaves the caller's old content in place. An empty
// file succeeds with an empty vector, as the read loop never runs.
bool read_whole_file(std::u16string_view path, std::vector<uint8_t>& out, uint64_t max_size) {
    const std::string name = native(path);
    if (name.empty()) return false;
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;

    struct stat st {};
    // Only regular files: a folder or a device has no size worth trusting. The size limit
    // is checked before anything is allocated or read.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<uint64_t>(st.st_size) > max_size) {
        ::close(fd);
        return false;
    }

    std::vector<uint8_t> data(static_cast<size_t>(st.st_size));
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::read(fd, data.data() + done, data.size() - done);
        // A signal arrived before any byte was moved, so the same read is simply repeated.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    if (done != data.size()) return false;  // the file shrank or could not be read
    out = std::move(data);
    return true;
}

// Here max_bytes is a length to cut at, not a limit that rejects: a longer file still succeeds.
// With max_bytes 16, a 10-byte file reads 10, then 0, and out is resized to 10.
bool read_file_prefix(std::u16string_view path, size_t max_bytes, std::vector<uint8_t>& out) {
    const std::string name = native(path);
    if (name.empty()) return false;
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    std::vector<uint8_t> data(max_bytes);
    size_t done = 0;
    bool failed = false;
    while (done < data.size()) {
        const ssize_t n = ::read(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // An error must be told apart from the end of the file, since both leave done short and
        // only the latter is a valid result.
        if (n < 0) failed = true;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    if (failed) return false;
    data.resize(done);
    out = std::move(data);
    return true;
}

bool file_exists(std::u16string_view path) {
    struct stat st {};
    const std::string name = native(path);
    // stat follows symbolic links, so a link to a regular file counts as existing.
    return !name.empty() && ::stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool file_stamp(std::u16string_view path, FileStamp& out) {
    struct stat st {};
    const std::string name = native(path);
    if (name.empty() || ::stat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    out.size = static_cast<uint64_t>(st.st_size);
    // Nanoseconds since the Unix epoch, widened to 64 bits before multiplying: 2 s and 5 ns give
    // 2000000005. The Windows version stores FILETIME ticks, so stamps from the two are not
    // comparable.
    out.modified = static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    return true;
}

// Makes only the last folder of the path; its parent must already exist.
bool create_directory(std::u16string_view path) {
    const std::string name = native(path);
    if (name.empty()) return false;
    if (::mkdir(name.c_str(), 0755) == 0) return true;
    struct stat st {};
    // errno is tested first because stat may overwrite it. A plain file holding the name yields
    // false.
    return errno == EEXIST && ::stat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool delete_file(std::u16string_view path) {
    const std::string name = native(path);
    // A file that is already missing counts as failure here, unlike in OutputFolder::delete_file.
    return !name.empty() && ::unlink(name.c_str()) == 0;
}

}  // namespace platform
