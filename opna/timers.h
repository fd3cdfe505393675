// Timers A and B with their status flags (register 0x24..0x27). Timer A counts once per
// FM sample, timer B once every 16 FM samples.
#pragma once

#include <cstdint>

#include "opna/ym2608.h"

namespace opna {

class timers {
  public:
    explicit timers(chip_interface& owner) : m_owner(owner) {}
    void reset();
    void write(uint8_t reg, uint8_t data);
    // Master clocks per FM sample under the current prescaler, for the durations reported
    // to the owner.
    void set_clocks_per_sample(uint32_t clocks) { m_clocks_per_sample = clocks; }
    // Advances both timers by one FM sample; true when timer A overflowed.
    bool clock_fm_sample();
    // Status bits: bit 0 timer A, bit 1 timer B.
    uint8_t flags() const { return m_flags; }
    // True once after the flags changed inside clock_fm_sample().
    bool flags_changed() {
        bool changed = m_changed;
        m_changed = false;
        return changed;
    }

  private:
    void report(uint32_t timer, bool running, uint32_t ticks, uint32_t clocks_per_tick);

    chip_interface& m_owner;
    uint32_t m_a_value = 0;  // 10 bits
    uint32_t m_b_value = 0;  // 8 bits
    uint32_t m_a_count = 0;
    uint32_t m_b_count = 0;
    uint32_t m_b_prescale = 0;
    uint32_t m_clocks_per_sample = 144;
    uint8_t m_control = 0;
    uint8_t m_flags = 0;
    bool m_changed = false;
};

}  // namespace opna
