// Builds small VGM register logs for the tests (version 1.51, YM2608 and/or YM2203).
#pragma once

#include <zlib.h>

#include <cstdint>
#include <vector>

namespace opna_test {

// Commands are appended to bytes_ and the methods return the writer itself, so calls can be
// chained in playing order. finish() works on a copy, so a writer can be finished more than once
// or extended afterwards.
class VgmWriter {
  public:
    explicit VgmWriter(uint32_t ym2608_clock = 7987200, uint32_t ym2203_clock = 0) {
        bytes_.assign(0x80, 0);
        put(0x00, 0x206d6756);  // "Vgm "
        put(0x08, 0x151);
        // The offset counts from its own position: 0x34 + 0x4c = 0x80, the first byte after the
        // header.
        put(0x34, 0x80 - 0x34);
        // A clock of zero says that the chip is absent.
        put(0x44, ym2203_clock);
        put(0x48, ym2608_clock);
    }
    VgmWriter& port0(uint8_t reg, uint8_t value) { return bytes({0x56, reg, value}); }
    VgmWriter& port1(uint8_t reg, uint8_t value) { return bytes({0x57, reg, value}); }
    VgmWriter& ym2203(uint8_t reg, uint8_t value) { return bytes({0x55, reg, value}); }
    VgmWriter& wait(uint16_t samples) {
        // Only waits made here enter the header's sample count; those written through bytes() do
        // not.
        samples_ += samples;
        return bytes({0x61, static_cast<uint8_t>(samples), static_cast<uint8_t>(samples >> 8)});
    }
    VgmWriter& data_block(uint8_t type, uint32_t start, const std::vector<uint8_t>& data) {
        // The size field also covers the two 32-bit fields ahead of the data, so 256 bytes give
        // 264.
        uint32_t size = static_cast<uint32_t>(data.size() + 8);
        bytes({0x67, 0x66, type});
        append32(size);
        append32(static_cast<uint32_t>(data.size()));
        append32(start);
        bytes_.insert(bytes_.end(), data.begin(), data.end());
        return *this;
    }
    VgmWriter& bytes(std::initializer_list<uint8_t> b) {
        bytes_.insert(bytes_.end(), b);
        return *this;
    }
    // The finished file: end command, end-of-file offset and sample count filled in.
    std::vector<uint8_t> finish() {
        std::vector<uint8_t> out = bytes_;
        out.push_back(0x66);
        set(out, 0x04, static_cast<uint32_t>(out.size() - 4));
        set(out, 0x18, samples_);
        return out;
    }
    static std::vector<uint8_t> gzip(const std::vector<uint8_t>& data) {
        z_stream z{};
        // Adding 16 to the window bits asks zlib for a gzip wrapper instead of its own.
        deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
        // The bound needs the initialised stream. It covers the worst case, so a single deflate()
        // call with Z_FINISH can complete the file.
        std::vector<uint8_t> out(deflateBound(&z, static_cast<uLong>(data.size())) + 32);
        z.next_in = const_cast<Bytef*>(data.data());
        z.avail_in = static_cast<uInt>(data.size());
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        deflate(&z, Z_FINISH);
        out.resize(z.total_out);
        deflateEnd(&z);
        return out;
    }

  private:
    // Writes x low byte first over four existing bytes; the vector is not extended.
    static void set(std::vector<uint8_t>& v, size_t at, uint32_t x) {
        for (int i = 0; i < 4; ++i) v[at + i] = static_cast<uint8_t>(x >> (8 * i));
    }
    void put(size_t at, uint32_t x) { set(bytes_, at, x); }
    void append32(uint32_t x) {
        for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<uint8_t>(x >> (8 * i)));
    }
    std::vector<uint8_t> bytes_;
    uint32_t samples_ = 0;
};

}  // namespace opna_test
