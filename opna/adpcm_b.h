// ADPCM-B (delta-T): one channel of 4-bit ADPCM played from external memory at a
// programmable rate, through port-1 registers 0x00..0x10.
#pragma once

#include <cstdint>

#include "opna/ym2608.h"

namespace opna {

// The delta-T decoder: a 16-bit accumulator and an adaptive step of 127..24576.
struct AdpcmBDecoder {
    int32_t accumulator = 0;
    int32_t step = 127;
    void reset() {
        accumulator = 0;
        step = 127;
    }
    int32_t decode(uint32_t nibble);
};

class AdpcmB {
  public:
    explicit AdpcmB(ChipInterface& owner);
    void reset();
    void write(uint8_t reg, uint8_t data);
    // One FM sample: advances playback and adds the channel into left and right.
    void clock(int32_t& left, int32_t& right);
    // Moves on as `samples` calls of clock() would.
    void skip(uint32_t samples);

    bool playing() const { return playing_; }
    // Stopped at 0: clock() changes nothing until playback starts.
    bool quiet() const { return !playing_ && held_ == 0; }
    // Status bits of port 1: bit 2 end of sample, bit 3 ready for data.
    uint8_t status() const { return status_; }
    void clear_status(uint8_t mask) { status_ &= static_cast<uint8_t>(~mask); }

  private:
    uint32_t address_shift() const;
    uint32_t reg16(uint8_t low) const { return regs_[low] | (regs_[low + 1] << 8); }
    void start();
    void stop();
    void fetch_nibble();

    ChipInterface& owner_;
    uint8_t regs_[16] = {};
    bool playing_ = false;
    uint32_t address_ = 0;   // in nibbles
    uint32_t end_ = 0;       // last nibble
    uint32_t limit_ = 0;     // last nibble before the address wraps to 0
    uint32_t position_ = 0;  // 16-bit fraction between samples
    uint8_t byte_ = 0;
    int32_t previous_ = 0;
    int32_t held_ = 0;  // the last output value, which a stopped channel keeps giving
    AdpcmBDecoder decoder_;
    uint32_t write_address_ = 0;  // in bytes, for memory writes through register 0x08
    uint8_t status_ = 0;
};

}  // namespace opna
