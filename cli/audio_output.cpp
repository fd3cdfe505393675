/*
 * Turns rendered stereo samples into an audio file or a WAV stream. open_audio_sink() checks the
 * target, picks a destination (a stream, or a temporary file beside the target) and wraps it in a
 * sink that encodes WAV itself or hands the samples to libsndfile. The caller then calls write()
 * repeatedly and finish() once; finish() completes the data and commits the destination, which for
 * a file is the moment the target appears under its name. A sink keeps its first error and refuses
 * further work, and destroying it without a successful finish() removes the temporary file.
 */
#include "cli/audio_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#ifdef _WIN32
#include <io.h>
#include <process.h>
#define QZ_GETPID _getpid
#else
#include <unistd.h>
#define QZ_GETPID getpid
#endif
#ifndef O_BINARY
// Where the platform makes no difference between text and binary files the flag becomes 0, so the
// open() calls below can name it everywhere.
#define O_BINARY 0
#endif

#if QZ_HAVE_SNDFILE
#include <sndfile.h>
#endif

namespace cli {
namespace {

namespace fs = std::filesystem;

struct FormatInfo {
    AudioFormat format;
    const char* name;
    bool needs_sndfile;
    bool takes_24_bits;
};

// WAV has to stay first, since info_of() falls back to the first entry. The order is also the one
// in which writable_formats() lists the names.
constexpr FormatInfo kFormats[] = {
    {AudioFormat::Wav, "wav", false, true}, {AudioFormat::Flac, "flac", true, true},
    {AudioFormat::Ogg, "ogg", true, false}, {AudioFormat::Opus, "opus", true, false},
    {AudioFormat::Mp3, "mp3", true, false},
};

const FormatInfo& info_of(AudioFormat format) {
    for (const FormatInfo& f : kFormats) {
        if (f.format == format) return f;
    }
    return kFormats[0];
}

// Changes ASCII letters only, so the result does not depend on the locale and the bytes of UTF-8
// characters stay as they are.
std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::string reason(int error_number) {
    return std::strerror(error_number);
}

// Writes all of it or fails with errno set (short writes on a full disk included).
bool write_all(int fd, const void* bytes, size_t length) {
    const auto* p = static_cast<const uint8_t*>(bytes);
    while (length > 0) {
        const auto n = ::write(fd, p, static_cast<unsigned>(length));
        if (n < 0) {
            // A signal arrived before anything was written; the same bytes are tried again.
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) {
            // A return of 0 sets no errno, so one is supplied for the caller's message; looping on
            // instead might never end.
            errno = ENOSPC;
            return false;
        }
        p += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

// The file a sink writes into: a new file beside the target, renamed over it at the end,
// so a failed or interrupted render never leaves a half-written file under the real name.
// Where a sink's bytes go: a file completed by commit(), or a stream.
class Destination {
  public:
    virtual ~Destination() = default;
    virtual int fd() const = 0;
    virtual bool commit(std::string& error) = 0;
};

// Standard output or a device or pipe named by the user.
class StreamFd final : public Destination {
  public:
    ~StreamFd() override {
        if (owned_) ::close(fd_);
    }
    bool open(const std::string& path, std::string& error) {
        if (path == "-") {
#ifdef _WIN32
            // In text mode Windows would put a carriage return before each 0x0A byte and so
            // corrupt the samples.
            _setmode(1, O_BINARY);
#endif
            fd_ = 1;
            return true;
        }
        // Without O_CREAT or O_TRUNC: open_audio_sink() comes here only for a path that already
        // exists and is not a regular file.
        fd_ = ::open(path.c_str(), O_WRONLY | O_BINARY);
        if (fd_ < 0) {
            error = "cannot write " + path + ": " + reason(errno);
            return false;
        }
        owned_ = true;
        path_ = path;
        return true;
    }
    int fd() const override {
        return fd_;
    }
    bool commit(std::string& error) override {
        // Closing can report a write error that was held back until now, so its result counts.
        // owned_ is cleared either way, which keeps the destructor from closing the descriptor a
        // second time; standard output is not owned and stays open.
        if (owned_ && ::close(fd_) != 0) {
            owned_ = false;
            error = "writing " + path_ + " failed: " + reason(errno);
            return false;
        }
        owned_ = false;
        return true;
    }

  private:
    int fd_ = -1;
    bool owned_ = false;
    std::string path_;
};

// Two fields hold the state: fd_ is -1 once the file is closed, and part_ is empty once there is
// no temporary file left to remove. discard() relies on both and may therefore run after any
// outcome of create() or commit().
class PartFile final : public Destination {
  public:
    ~PartFile() override { discard(); }

    bool create(const std::string& target, std::string& error) {
        const fs::path path(target);
        // The temporary file goes into the target's own folder, because a rename can replace a
        // file in one step only within the same file system. A bare name such as song.wav has no
        // parent path, hence the ".".
        const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
        for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
            std::string name = ".";
            name += path.filename().string();
            name += '.';
            name += std::to_string(QZ_GETPID());
            name += '-';
            name += std::to_string(attempt);
            name += ".part";
            part_ = (folder / name).string();
            // O_EXCL makes open() fail if the name exists, so another file is never overwritten.
            // The next attempt then takes a new number: .song.wav.1234-0.part is followed by
            // .song.wav.1234-1.part. An error other than EEXIST would recur with any name and ends
            // the loop.
            fd_ = ::open(part_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_BINARY, 0666);
            if (fd_ < 0 && errno != EEXIST) break;
        }
        if (fd_ < 0) {
            error = "cannot write " + target + ": " + reason(errno);
            part_.clear();
            return false;
        }
        target_ = target;
        return true;
    }

    int fd() const override { return fd_; }

    bool commit(std::string& error) override {
        // The file is closed before the rename, so that a late write error is noticed while the
        // old target is still untouched.
        if (::close(fd_) != 0) {
            fd_ = -1;
            error = "writing " + target_ + " failed: " + reason(errno);
            return false;
        }
        fd_ = -1;
        std::error_code ec;
        fs::rename(part_, target_, ec);
        // part_ keeps its name here, so the destructor still removes the temporary file.
        if (ec) {
            error = "cannot write " + target_ + ": " + ec.message();
            return false;
        }
        part_.clear();
        return true;
    }

    void discard() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        if (!part_.empty()) ::remove(part_.c_str());
        part_.clear();
    }

  private:
    int fd_ = -1;
    std::string part_;
    std::string target_;
};

// Stores the low 16 bits, low byte first, whatever the machine's byte order; higher bits are
// dropped, which the sample conversion in WavSink::write() relies on for negative values.
void put16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
    put16(p, v & 0xFFFF);
    put16(p + 2, v >> 16);
}
void put64(uint8_t* p, uint64_t v) {
    put32(p, static_cast<uint32_t>(v));
    put32(p + 4, static_cast<uint32_t>(v >> 32));
}

// 16- or 24-bit integer PCM in a WAV file, or RF64 when the data may pass what the 32-bit
// sizes of WAV can state. Streams (standard output) get a header stating the exact size
// when it is known in advance, else the largest sizes (read as "until the end").
class WavSink final : public AudioSink {
  public:
    // The RIFF size field holds the data size plus 36 bytes of header, and the sum must fit in 32
    // bits.
    static constexpr uint64_t kMaxWavData = 0xFFFFFFFFull - 36;

    WavSink(const AudioTarget& target, int fd, std::unique_ptr<Destination> part)
        : target_(target), fd_(fd), part_(std::move(part)) {
        bytes_per_frame_ = static_cast<uint32_t>(2 * target.bits / 8);
        // Decided once from the most frames that may come, since the RF64 header is 80 bytes and
        // the WAV header 44: a later switch would shift the samples. At 16 bits, 4 bytes a frame,
        // plain WAV reaches up to 1073741814 frames.
        rf64_ = target.max_frames * bytes_per_frame_ > kMaxWavData;
    }

    bool start() {
        // All bits set stands for an unknown length, which write_header() recognises. When
        // exact_frames is given, finish() does not correct the header, so the caller must deliver
        // exactly that many frames.
        const uint64_t frames = target_.exact_frames.value_or(~uint64_t{0});
        if (!write_header(frames)) return fail_system("writing");
        return true;
    }

    bool write(const int32_t* samples, uint32_t frames) override {
        if (!error_.empty()) return false;
        // Tested before anything of this block is written. The error stays set, so finish() fails
        // too and a temporary file is not renamed over the target.
        if (!rf64_ && (frames_ + frames) * bytes_per_frame_ > kMaxWavData) {
            error_ = "cannot write " + target_.path + ": the sound passes the 4 GiB a WAV " +
                     "stream can hold";
            return false;
        }
        buffer_.resize(static_cast<size_t>(frames) * bytes_per_frame_);
        uint8_t* p = buffer_.data();
        // Samples are 24-bit values held in 32-bit integers. 0x123456 is written as 56 34 12 at 24
        // bits; at 16 bits the shift drops the lowest byte and leaves 34 12.
        if (target_.bits == 24) {
            for (uint32_t i = 0; i < 2 * frames; ++i) {
                const auto v = static_cast<uint32_t>(samples[i]);
                p[0] = static_cast<uint8_t>(v);
                p[1] = static_cast<uint8_t>(v >> 8);
                p[2] = static_cast<uint8_t>(v >> 16);
                p += 3;
            }
        } else {
            for (uint32_t i = 0; i < 2 * frames; ++i) {
                put16(p + 2 * i, static_cast<uint32_t>(samples[i] >> 8));
            }
        }
        if (!write_all(fd_, buffer_.data(), buffer_.size())) return fail_system("writing");
        frames_ += frames;
        return true;
    }

    bool finish() override {
        if (!error_.empty()) return false;
        // A header that did not know the size is completed where the output can seek.
        if (!target_.exact_frames && ::lseek(fd_, 0, SEEK_SET) == 0) {
            if (!write_header(frames_)) return fail_system("writing");
        }
        if (part_ && !part_->commit(error_)) return false;
        return true;
    }

  private:
    bool fail_system(const char* what) {
        error_ = std::string(what) + " " + target_.path + " failed: " + reason(errno);
        return false;
    }

    bool write_header(uint64_t frames) {
        const bool unknown = frames == ~uint64_t{0};
        const uint64_t data = unknown ? ~uint64_t{0} : frames * bytes_per_frame_;
        uint8_t h[80] = {};
        size_t n = 0;
        auto tag = [&](const char* t) {
            std::memcpy(h + n, t, 4);
            n += 4;
        };
        auto u32 = [&](uint32_t v) {
            put32(h + n, v);
            n += 4;
        };
        const uint32_t ds64_size = 28;
        if (rf64_) {
            tag("RF64");
            u32(0xFFFFFFFF);
            tag("WAVE");
            tag("ds64");
            u32(ds64_size);
            // The RIFF size leaves out the first 8 bytes of the file: 4 for WAVE, 36 for the ds64
            // chunk, 24 for the fmt chunk, 8 for the data chunk's header, then the data. One
            // second of 16-bit sound at 44100 Hz has 176400 data bytes and gives 176472.
            put64(h + n, unknown ? data : 4 + (8 + ds64_size) + 24 + 8 + data);
            put64(h + n + 8, data);
            put64(h + n + 16, unknown ? data : frames);
            put32(h + n + 24, 0);
            n += ds64_size;
        } else {
            tag("RIFF");
            u32(unknown ? 0xFFFFFFFF : static_cast<uint32_t>(36 + data));
            tag("WAVE");
        }
        tag("fmt ");
        u32(16);
        put16(h + n, 1);  // integer PCM
        put16(h + n + 2, 2);
        n += 4;
        u32(target_.rate);
        u32(target_.rate * bytes_per_frame_);
        put16(h + n, bytes_per_frame_);
        put16(h + n + 2, static_cast<uint32_t>(target_.bits));
        n += 4;
        tag("data");
        // In RF64 this value sends the reader to the ds64 chunk for the real size.
        u32(rf64_ || unknown ? 0xFFFFFFFF : static_cast<uint32_t>(data));
        return write_all(fd_, h, n);
    }

    AudioTarget target_;
    // Borrowed from part_, which closes it; it must not be used after commit().
    int fd_;
    std::unique_ptr<Destination> part_;
    uint32_t bytes_per_frame_ = 4;
    bool rf64_ = false;
    uint64_t frames_ = 0;
    std::vector<uint8_t> buffer_;
};

#if QZ_HAVE_SNDFILE

// libsndfile writes through these, so a failing write keeps its reason (errno).
struct FdIo {
    int fd;
    int last_errno = 0;

    static sf_count_t length(void* self) {
        struct stat st {};
        return ::fstat(static_cast<FdIo*>(self)->fd, &st) == 0 ? st.st_size : -1;
    }
    static sf_count_t seek(sf_count_t offset, int whence, void* self) {
        return ::lseek(static_cast<FdIo*>(self)->fd, offset, whence);
    }
    static sf_count_t read(void* bytes, sf_count_t count, void* self) {
        const auto n = ::read(static_cast<FdIo*>(self)->fd, bytes, static_cast<size_t>(count));
        return n < 0 ? 0 : n;
    }
    // A result smaller than count tells libsndfile that the write failed. last_errno is never
    // reset, so finish() still sees a failure from an earlier call.
    static sf_count_t write(const void* bytes, sf_count_t count, void* self) {
        auto* io = static_cast<FdIo*>(self);
        if (write_all(io->fd, bytes, static_cast<size_t>(count))) return count;
        io->last_errno = errno;
        return 0;
    }
    static sf_count_t tell(void* self) {
        return ::lseek(static_cast<FdIo*>(self)->fd, 0, SEEK_CUR);
    }
};

int sndfile_format(AudioFormat format, int bits) {
    switch (format) {
        case AudioFormat::Flac:
            return SF_FORMAT_FLAC | (bits == 24 ? SF_FORMAT_PCM_24 : SF_FORMAT_PCM_16);
        case AudioFormat::Ogg:
            return SF_FORMAT_OGG | SF_FORMAT_VORBIS;
        case AudioFormat::Opus:
            return SF_FORMAT_OGG | SF_FORMAT_OPUS;
        case AudioFormat::Mp3:
            return SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;
        default:
            return SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    }
}

class SndfileSink final : public AudioSink {
  public:
    SndfileSink(const AudioTarget& target, std::unique_ptr<PartFile> part)
        : target_(target), part_(std::move(part)), io_{part_->fd()} {}
    // Closing may still write through io_, so it has to happen here, before the members are
    // destroyed and part_ closes the descriptor and removes the file.
    ~SndfileSink() override {
        if (file_ != nullptr) sf_close(file_);
    }

    bool start() {
        SF_INFO info{};
        info.samplerate = static_cast<int>(target_.rate);
        info.channels = 2;
        info.format = sndfile_format(target_.format, target_.bits);
        SF_VIRTUAL_IO callbacks{&FdIo::length, &FdIo::seek, &FdIo::read, &FdIo::write, &FdIo::tell};
        file_ = sf_open_virtual(&callbacks, SFM_WRITE, &info, &io_);
        if (file_ == nullptr) {
            error_ = "cannot write " + target_.path + ": " + sf_strerror(nullptr);
            return false;
        }
        return true;
    }

    bool write(const int32_t* samples, uint32_t frames) override {
        if (!error_.empty()) return false;
        buffer_.resize(2 * static_cast<size_t>(frames));
        for (size_t i = 0; i < buffer_.size(); ++i) {
            // libsndfile takes an int sample as using the full 32 bits, so the 24-bit value moves
            // to the top: 0x123456 becomes 0x12345600. Without the shift the sound would be 256
            // times too quiet.
            buffer_[i] = static_cast<int>(static_cast<uint32_t>(samples[i]) << 8);
        }
        if (sf_writef_int(file_, buffer_.data(), frames) != frames) return fail();
        return true;
    }

    bool finish() override {
        if (!error_.empty()) return false;
        // Closing writes what the encoder still holds, so it comes before the commit. file_ is
        // cleared at once to keep the destructor from closing it again, and last_errno is looked
        // at as well as the result.
        const int closed = sf_close(file_);
        file_ = nullptr;
        if (closed != 0 || io_.last_errno != 0) return fail();
        return part_->commit(error_);
    }

  private:
    bool fail() {
        const std::string why =
            io_.last_errno != 0 ? reason(io_.last_errno) : std::string(sf_strerror(file_));
        error_ = "writing " + target_.path + " failed: " + why;
        return false;
    }

    AudioTarget target_;
    std::unique_ptr<PartFile> part_;
    // Has to be declared after part_: members are initialised in this order, and the constructor
    // reads the descriptor from part_. libsndfile keeps the address of this object while the file
    // is open.
    FdIo io_;
    SNDFILE* file_ = nullptr;
    std::vector<int> buffer_;
};

#endif

}  // namespace

// Follows a chain of links by hand and also returns the name a dangling link points to, where a
// file can still be created. A relative target counts from the link's folder: /a/song.wav pointing
// to b.wav gives /a/b.wav. The limit of 40 hops ends a circle of links.
std::string followed_links(const std::string& path) {
    fs::path p(path);
    std::error_code ec;
    for (int hops = 0; hops < 40 && fs::is_symlink(fs::symlink_status(p, ec)); ++hops) {
        const fs::path target = fs::read_symlink(p, ec);
        if (ec) break;
        p = target.is_absolute() ? target : p.parent_path() / target;
    }
    return p.string();
}

std::optional<AudioFormat> audio_format_named(std::string_view name) {
    const std::string n = lower(name.starts_with(".") ? name.substr(1) : name);
    for (const FormatInfo& f : kFormats) {
        if (n == f.name) return f.format;
    }
    if (n == "oga") return AudioFormat::Ogg;
    return std::nullopt;
}

std::optional<AudioFormat> audio_format_of_path(std::string_view path) {
    const size_t dot = path.rfind('.');
    const size_t slash = path.find_last_of("/\\");
    // A dot before the last separator belongs to a folder, so takes.v2/song has no format, while
    // song.v2.ogg is Ogg. Both kinds of slash count as separators.
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
        return std::nullopt;
    }
    return audio_format_named(path.substr(dot));
}

const char* audio_format_name(AudioFormat format) {
    return info_of(format).name;
}

bool format_available(AudioFormat format) {
    // QZ_HAVE_SNDFILE is used as a value here, so the build must define it as 0 or 1; leaving it
    // undefined would satisfy the #if lines but not compile here.
    return !info_of(format).needs_sndfile || QZ_HAVE_SNDFILE;
}

std::string writable_formats() {
    std::string out;
    for (const FormatInfo& f : kFormats) {
        if (!format_available(f.format)) continue;
        if (!out.empty()) out += ", ";
        out += f.name;
    }
    return out;
}

bool format_takes_bits(AudioFormat format, int bits) {
    return bits == 16 || (bits == 24 && info_of(format).takes_24_bits);
}

bool format_takes_rate(AudioFormat format, uint32_t rate) {
    if (format != AudioFormat::Opus) return true;
    // The sample rates Opus supports; 44100 is not among them, so such a sound has to be rendered
    // at another rate.
    return rate == 8000 || rate == 12000 || rate == 16000 || rate == 24000 || rate == 48000;
}

// Returns null with error set on failure. The sink is returned only after start() has succeeded;
// on a failed start the local sink is destroyed, and a temporary file goes with it.
std::unique_ptr<AudioSink> open_audio_sink(const AudioTarget& target, std::string& error) {
    if (!format_available(target.format)) {
        error = std::string("this build cannot write ") + audio_format_name(target.format) +
                " (it writes " + writable_formats() + ")";
        return nullptr;
    }
    std::error_code ec;
    // Follows links, so a link to a device counts as the device and is streamed to. A missing
    // target is not an error here: it does not exist and takes the path through PartFile.
    const fs::file_status status = fs::status(target.path, ec);
    if (fs::is_directory(status)) {
        error = "cannot write " + target.path + ": it is a directory";
        return nullptr;
    }
    // Standard output, and things that are not files (/dev/stdout, a named pipe): written
    // straight, as a stream, never replaced by a renamed file.
    const bool stream = target.path == "-" || (fs::exists(status) && !fs::is_regular_file(status));
    if (stream) {
        // A stream may be unable to seek, and the libsndfile sink accepts nothing but a PartFile.
        if (target.format != AudioFormat::Wav) {
            error = "only WAV streams to ";
            error += target.path == "-" ? std::string("standard output") : target.path;
            return nullptr;
        }
        auto out = std::make_unique<StreamFd>();
        if (!out->open(target.path, error)) return nullptr;
        auto sink = std::make_unique<WavSink>(target, out->fd(), std::move(out));
        if (!sink->start()) {
            error = sink->error();
            return nullptr;
        }
        return sink;
    }
    // Through a link the file it names is replaced, and the link stays.
    auto part = std::make_unique<PartFile>();
    if (!part->create(followed_links(target.path), error)) return nullptr;
#if QZ_HAVE_SNDFILE
    if (target.format != AudioFormat::Wav) {
        auto sink = std::make_unique<SndfileSink>(target, std::move(part));
        if (!sink->start()) {
            error = sink->error();
            return nullptr;
        }
        return sink;
    }
#endif
    const int fd = part->fd();
    auto sink = std::make_unique<WavSink>(target, fd, std::move(part));
    if (!sink->start()) {
        error = sink->error();
        return nullptr;
    }
    return sink;
}

}  // namespace cli
