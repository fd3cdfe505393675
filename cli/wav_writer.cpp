/*
 * Writes 16-bit stereo PCM to a WAV file. open puts down a header with a zero data size, write
 * appends samples and counts frames, and finish rewrites the header with the real size. A failed
 * write is remembered and makes later writes and finish return false.
 */
#include "cli/wav_writer.h"

#include <limits>

namespace cli {
namespace {

constexpr uint16_t kChannels = 2;
constexpr uint16_t kBytesPerFrame = 4;
// The data size field is 32 bits; larger renders are cut there.
constexpr uint64_t kMaxDataBytes = std::numeric_limits<uint32_t>::max() - 36;

void put16(uint8_t* p, uint16_t v) {
    p[0] = v & 0xFF;
    p[1] = v >> 8;
}

void put32(uint8_t* p, uint32_t v) {
    put16(p, v & 0xFFFF);
    put16(p + 2, v >> 16);
}

}  // namespace

// Closes a file that finish never reached; its header still gives a data size of 0.
WavWriter::~WavWriter() {
    if (file_ != nullptr) std::fclose(file_);
}

bool WavWriter::open(const std::string& path, uint32_t rate) {
    file_ = std::fopen(path.c_str(), "wb");
    rate_ = rate;
    frames_ = 0;
    failed_ = file_ == nullptr;
    return !failed_ && write_header(0);
}

bool WavWriter::write_header(uint32_t data_bytes) {
    uint8_t h[44] = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' '};
    // The RIFF size leaves out its own first 8 bytes, hence 36 plus the data; the data limit keeps
    // this sum within 32 bits.
    put32(h + 4, 36 + data_bytes);
    put32(h + 16, 16);
    put16(h + 20, 1);  // integer PCM
    put16(h + 22, kChannels);
    put32(h + 24, rate_);
    put32(h + 28, rate_ * kBytesPerFrame);
    put16(h + 32, kBytesPerFrame);
    put16(h + 34, 16);
    h[36] = 'd', h[37] = 'a', h[38] = 't', h[39] = 'a';
    put32(h + 40, data_bytes);
    if (std::fseek(file_, 0, SEEK_SET) != 0 || std::fwrite(h, 1, sizeof(h), file_) != sizeof(h)) {
        failed_ = true;
    }
    return !failed_;
}

bool WavWriter::write(const int16_t* frames, uint32_t count) {
    if (file_ == nullptr || failed_) return false;
    // Room for 1073741814 frames in total; frames beyond that are dropped and the call still
    // succeeds.
    const uint64_t room = kMaxDataBytes / kBytesPerFrame - frames_;
    if (count > room) count = static_cast<uint32_t>(room);
    uint8_t bytes[4096 * kBytesPerFrame];
    uint32_t done = 0;
    while (done < count) {
        const uint32_t n = count - done < 4096 ? count - done : 4096;
        for (uint32_t i = 0; i < 2 * n; ++i) {
            put16(bytes + 2 * i, static_cast<uint16_t>(frames[2 * done + i]));
        }
        if (std::fwrite(bytes, kBytesPerFrame, n, file_) != n) {
            failed_ = true;
            return false;
        }
        done += n;
    }
    frames_ += count;
    return true;
}

bool WavWriter::finish() {
    if (file_ == nullptr) return false;
    write_header(static_cast<uint32_t>(frames_ * kBytesPerFrame));
    // The file is closed even when the header rewrite failed, and a close error counts as failure
    // because buffered data may be lost.
    if (std::fclose(file_) != 0) failed_ = true;
    file_ = nullptr;
    return !failed_;
}

}  // namespace cli
