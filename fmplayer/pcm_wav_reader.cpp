/*
 * Turns a 16-bit PCM WAV file, mono or stereo, into mono samples. The file is read whole, its
 * chunks are walked once to note the format and where the data lies, and the samples are decoded
 * only if that layout is acceptable. The output is written last, so a refused file leaves it as it
 * was.
 */
#include "fmplayer/pcm_wav_reader.h"

#include <cstring>
#include <vector>

#include "platform/platform.h"

namespace fmplayer {

namespace {

constexpr uint32_t kMinRate = 8000;
constexpr uint64_t kFirstChunk = 12;
constexpr uint64_t kChunkHeader = 8;

uint32_t le16(const uint8_t* p) {
    return p[0] | static_cast<uint32_t>(p[1]) << 8;
}
uint32_t le32(const uint8_t* p) {
    return le16(p) | le16(p + 2) << 16;
}
bool has_tag(const uint8_t* p, const char (&tag)[5]) {
    return std::memcmp(p, tag, 4) == 0;
}

struct WavLayout {
    bool has_format = false;
    uint32_t format_tag = 0;
    uint32_t channels = 0;
    uint32_t rate = 0;
    uint32_t bits = 0;
    bool has_data = false;
    uint64_t data_offset = 0;
    uint64_t data_size = 0;
};

// Walks the chunks; a chunk that claims more bytes than the file holds ends the walk, so
// every offset remembered lies inside the file. Offsets are 64-bit: no size can wrap them.
WavLayout walk_chunks(std::span<const uint8_t> file) {
    WavLayout layout;
    const uint64_t end = file.size();
    uint64_t offset = kFirstChunk;
    // The unsigned subtraction needs offset <= end: the caller's minimum file size must cover the
    // first 12 bytes, and the check closing the loop keeps it true afterwards.
    while (end - offset >= kChunkHeader) {
        const uint8_t* header = file.data() + offset;
        const uint64_t size = le32(header + 4);
        const uint64_t body = offset + kChunkHeader;
        if (size > end - body) break;
        // A shorter format chunk is passed over, as the fields read here reach byte 16. When a tag
        // repeats, the last chunk wins.
        if (has_tag(header, "fmt ") && size >= 16) {
            const uint8_t* fmt = file.data() + body;
            layout.has_format = true;
            layout.format_tag = le16(fmt);
            layout.channels = le16(fmt + 2);
            layout.rate = le32(fmt + 4);
            layout.bits = le16(fmt + 14);
        } else if (has_tag(header, "data")) {
            layout.has_data = true;
            layout.data_offset = body;
            layout.data_size = size;
        }
        // Chunks start at even distances: a body at 44 of size 5 puts the next header at 50. If
        // the file ends without the pad byte, offset lands one past end.
        offset = body + size + (size & 1);
        if (offset > end) break;
    }
    return layout;
}

bool acceptable(const WavLayout& w) {
    return w.has_format && w.format_tag == 1 && (w.channels == 1 || w.channels == 2) &&
           w.bits == 16 && w.rate >= kMinRate && w.has_data && w.data_size >= w.channels * 2;
}

}  // namespace

bool parse_pcm_wav(std::span<const uint8_t> file, PcmSample& out) {
    if (file.size() < kPcmWavMinFileSize || file.size() > kPcmWavMaxFileSize) return false;
    if (!has_tag(file.data(), "RIFF") || !has_tag(file.data() + 8, "WAVE")) return false;

    const WavLayout w = walk_chunks(file);
    if (!acceptable(w)) return false;

    const uint64_t frame_bytes = uint64_t{w.channels} * 2;
    // Bytes short of a whole frame are dropped: 10 bytes of stereo give 2 frames.
    const size_t frames = static_cast<size_t>(w.data_size / frame_bytes);
    if (frames == 0) return false;
    const uint8_t* data = file.data() + w.data_offset;

    std::vector<int16_t> samples(frames);
    for (size_t f = 0; f < frames; ++f) {
        const uint8_t* frame = data + f * frame_bytes;
        // The cast restores the sign: 0xFFFF becomes -1, not 65535.
        const int32_t first = static_cast<int16_t>(le16(frame));
        if (w.channels == 1) {
            samples[f] = static_cast<int16_t>(first);
        } else {
            const int32_t second = static_cast<int16_t>(le16(frame + 2));
            // Summed in 32 bits, since 30000 + 30000 would overflow 16.
            samples[f] = static_cast<int16_t>((first + second) / 2);  // rounds toward zero
        }
    }
    out.samples = std::move(samples);
    out.rate = w.rate;
    return true;
}

bool read_pcm_wav(std::u16string_view path, PcmSample& out) {
    std::vector<uint8_t> file;
    if (!platform::read_whole_file(path, file, kPcmWavMaxFileSize)) return false;
    return parse_pcm_wav(file, out);
}

}  // namespace fmplayer
