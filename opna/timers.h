// Timers A and B with their status flags (register 0x24..0x27). Timer A counts once per
// FM sample, timer B once every 16 FM samples.
#pragma once

#include <cstdint>

#include "opna/ym2608.h"

namespace opna {

class Timers {
  public:
    explicit Timers(ChipInterface& owner) : owner_(owner) {}
    void reset();
    void write(uint8_t reg, uint8_t data);
    // Master clocks per FM sample under the current prescaler, for the durations reported
    // to the owner.
    void set_clocks_per_sample(uint32_t clocks) { clocks_per_sample_ = clocks; }
    // Neither timer runs: clock_fm_sample() changes nothing.
    bool stopped() const { return (control_ & 3) == 0; }
    // Advances both timers by one FM sample; true when timer A overflowed.
    bool clock_fm_sample();
    // FM samples from now on, up to limit, before the first at which a timer does more
    // than count: sets its flag, or overflows timer A while that keys channel 3 (csm).
    uint32_t quiet_samples(uint32_t limit, bool csm) const;
    // Advances both timers by n FM samples in which they only count (see quiet_samples).
    void advance(uint32_t n);
    // Status bits: bit 0 timer A, bit 1 timer B.
    uint8_t flags() const { return flags_; }
    // True once after the flags changed inside clock_fm_sample().
    bool flags_changed() {
        bool changed = changed_;
        changed_ = false;
        return changed;
    }

  private:
    void report(uint32_t timer, bool running, uint32_t ticks, uint32_t clocks_per_tick);

    ChipInterface& owner_;
    uint32_t a_value_ = 0;  // 10 bits
    uint32_t b_value_ = 0;  // 8 bits
    uint32_t a_count_ = 0;
    uint32_t b_count_ = 0;
    uint32_t b_prescale_ = 0;
    uint32_t clocks_per_sample_ = 144;
    uint8_t control_ = 0;
    uint8_t flags_ = 0;
    bool changed_ = false;
};

}  // namespace opna
