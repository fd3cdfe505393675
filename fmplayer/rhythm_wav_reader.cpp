#include "fmplayer/rhythm_wav_reader.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#include "platform/platform.h"

namespace fmplayer {

namespace {

constexpr uint32_t kChunkHeaderSize = 8;
constexpr uint32_t kFirstChunk = 12;  // after "RIFF", the RIFF size and "WAVE"
constexpr uint32_t kFmtMinSize = 16;
constexpr uint16_t kFormatPcm = 1;

uint16_t u16le(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

uint32_t u32le(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

bool is_id(const uint8_t* p, const char (&id)[5]) {
    return std::memcmp(p, id, 4) == 0;
}

struct WavFormat {
    bool seen = false;
    uint16_t tag = 0;
    uint16_t channels = 0;
    uint32_t rate = 0;
    uint16_t bits = 0;

    bool playable() const {
        return seen && tag == kFormatPcm && channels == 1 && bits == 16 &&
               rate >= kRhythmWavMinRate;
    }
};

struct DataChunk {
    uint64_t offset = 0;         // first data byte
    uint32_t declared_size = 0;  // as the header says
    uint64_t present_size = 0;   // what the file really holds of it
};

// Walks the chunks up to "data". False when a chunk other than "data" runs past the end of
// the file, or when the file ends before a "data" chunk header.
bool walk_chunks(std::span<const uint8_t> file, WavFormat& format, DataChunk& data) {
    const uint64_t n = file.size();
    uint64_t pos = kFirstChunk;
    while (pos + kChunkHeaderSize <= n) {
        const uint8_t* header = file.data() + pos;
        const uint32_t size = u32le(header + 4);
        const uint64_t body = pos + kChunkHeaderSize;
        if (is_id(header, "data")) {
            data.offset = body;
            data.declared_size = size;
            data.present_size = std::min<uint64_t>(size, n - body);
            return true;
        }
        const uint64_t end = body + size;
        if (end > n) return false;
        if (is_id(header, "fmt ") && size >= kFmtMinSize) {
            const uint8_t* fmt = file.data() + body;
            format.seen = true;
            format.tag = u16le(fmt);
            format.channels = u16le(fmt + 2);
            format.rate = u32le(fmt + 4);
            format.bits = u16le(fmt + 14);
        }
        pos = end + (size & 1);  // chunks are padded to even sizes
    }
    return false;
}

}  // namespace

bool parse_rhythm_wav(std::span<const uint8_t> file, int16_t* destination, uint32_t capacity,
                      RhythmWavInfo& info) {
    if (file.size() < kRhythmWavMinFileSize || destination == nullptr) return false;
    if (!is_id(file.data(), "RIFF") || !is_id(file.data() + 8, "WAVE")) return false;

    WavFormat format;
    DataChunk data;
    if (!walk_chunks(file, format, data)) return false;
    if (!format.playable()) return false;
    if (data.declared_size < 2 || data.declared_size / 2 > capacity) return false;

    // Only whole samples that the file really holds are kept.
    const uint32_t count = static_cast<uint32_t>(data.present_size / 2);
    if (count == 0) return false;
    const uint8_t* src = file.data() + data.offset;
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(destination, src, size_t{count} * 2);  // already in the host's order
    } else {
        for (uint32_t i = 0; i < count; ++i) {
            destination[i] = static_cast<int16_t>(u16le(src + 2 * i));
        }
    }
    info.count = count;
    info.rate = format.rate;
    return true;
}

bool read_rhythm_wav(std::u16string_view path, int16_t* destination, uint32_t capacity,
                     RhythmWavInfo& info) {
    std::vector<uint8_t> file;
    if (!platform::read_whole_file(path, file, kRhythmWavMaxFileSize)) return false;
    return parse_rhythm_wav(file, destination, capacity, info);
}

}  // namespace fmplayer
