// ADPCM-B (delta-T): one channel of 4-bit ADPCM played from external memory at a
// programmable rate, through port-1 registers 0x00..0x10.
#pragma once

#include <cstdint>

#include "opna/ym2608.h"

namespace opna {

// The delta-T decoder: a 16-bit accumulator and an adaptive step of 127..24576.
struct adpcm_b_decoder {
    int32_t accumulator = 0;
    int32_t step = 127;
    void reset() {
        accumulator = 0;
        step = 127;
    }
    int32_t decode(uint32_t nibble);
};

class adpcm_b {
  public:
    explicit adpcm_b(chip_interface& owner);
    void reset();
    void write(uint8_t reg, uint8_t data);
    // One FM sample: advances playback and adds the channel into left and right.
    void clock(int32_t& left, int32_t& right);

    bool playing() const { return m_playing; }
    // Status bits of port 1: bit 2 end of sample, bit 3 ready for data.
    uint8_t status() const { return m_status; }
    void clear_status(uint8_t mask) { m_status &= static_cast<uint8_t>(~mask); }

  private:
    uint32_t address_shift() const;
    uint32_t reg16(uint8_t low) const { return m_regs[low] | (m_regs[low + 1] << 8); }
    void start();
    void stop();
    void fetch_nibble();

    chip_interface& m_owner;
    uint8_t m_regs[16] = {};
    bool m_playing = false;
    uint32_t m_address = 0;   // in nibbles
    uint32_t m_end = 0;       // last nibble
    uint32_t m_limit = 0;     // last nibble before the address wraps to 0
    uint32_t m_position = 0;  // 16-bit fraction between samples
    uint8_t m_byte = 0;
    int32_t m_previous = 0;
    int32_t m_held = 0;  // the last output value, which a stopped channel keeps giving
    adpcm_b_decoder m_decoder;
    uint32_t m_write_address = 0;  // in bytes, for memory writes through register 0x08
    uint8_t m_status = 0;
};

}  // namespace opna
