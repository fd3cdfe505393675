// WAV files built field by field for tests, so that a test can damage any part of one:
// chunks with any declared size, format chunks with any values, and the RIFF wrapper.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <vector>

namespace wav_bytes {

using Bytes = std::vector<uint8_t>;

inline void put16(Bytes& b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
inline void put32(Bytes& b, uint32_t v) {
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}
inline void put_tag(Bytes& b, std::string_view tag) {
    b.insert(b.end(), tag.begin(), tag.end());
}

// One chunk: tag, declared size (the body's size unless given), body, and the pad byte
// of an odd body.
inline void put_chunk(Bytes& b, std::string_view tag, const Bytes& body,
                      int64_t declared_size = -1) {
    put_tag(b, tag);
    put32(b, declared_size < 0 ? static_cast<uint32_t>(body.size())
                               : static_cast<uint32_t>(declared_size));
    b.insert(b.end(), body.begin(), body.end());
    if (body.size() & 1) b.push_back(0);
}

struct WavFormat {
    uint16_t tag = 1;
    uint16_t channels = 1;
    uint32_t rate = 22050;
    uint16_t bits = 16;
};

inline Bytes fmt_body(const WavFormat& f) {
    Bytes b;
    put16(b, f.tag);
    put16(b, f.channels);
    put32(b, f.rate);
    put32(b, f.rate * f.channels * f.bits / 8);
    put16(b, static_cast<uint16_t>(f.channels * f.bits / 8));
    put16(b, f.bits);
    return b;
}

inline Bytes pcm16_body(const std::vector<int16_t>& values) {
    Bytes b;
    for (int16_t v : values) put16(b, static_cast<uint16_t>(v));
    return b;
}

// "RIFF" with a correct size, "WAVE", then the chunks as given.
inline Bytes riff(const Bytes& chunks) {
    Bytes b;
    put_tag(b, "RIFF");
    put32(b, static_cast<uint32_t>(chunks.size() + 4));
    put_tag(b, "WAVE");
    b.insert(b.end(), chunks.begin(), chunks.end());
    return b;
}

// A plain WAV file: fmt chunk, then data chunk of interleaved 16-bit values.
inline Bytes wav_file(const std::vector<int16_t>& values, const WavFormat& f = {}) {
    Bytes chunks;
    put_chunk(chunks, "fmt ", fmt_body(f));
    put_chunk(chunks, "data", pcm16_body(values));
    return riff(chunks);
}

// Writes the bytes, making the file's folder first when it is missing.
inline void write_bytes(const std::filesystem::path& path, const Bytes& bytes) {
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

}  // namespace wav_bytes
