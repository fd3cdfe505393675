// The SSG section: three square-wave tone generators, a noise generator, the mixer and
// the 32-step envelope generator. Its counters tick at master clock / 32 (249600 Hz).
#pragma once

#include <cstdint>

namespace opna {

class Ssg {
  public:
    Ssg();
    void reset();
    void write(uint8_t reg, uint8_t data);
    uint8_t read(uint8_t reg) const { return regs_[reg & 15]; }

    // Advances the counters by one tick, then returns the mono output: two thirds of the
    // sum of the three channels' levels.
    int32_t tick();
    // Advances one tick as tick() does, and then as many more (up to `ticks` in all) as
    // give the same output, skipping the counter events nobody hears. Returns how many
    // ticks it advanced; value is the output of each of them.
    uint32_t run(uint32_t ticks, int32_t& value);
    // Advances the counters as `ticks` calls of tick() would, without any output.
    void fast_forward(uint32_t ticks) { advance_quietly(ticks); }

    // The chip's measured output level of each of the 32 envelope steps; a fixed volume v
    // uses step 2v + 1.
    static constexpr int32_t kLevels[32] = {0,    32,   78,   141,  178,  222,   262,   306,
                                            369,  441,  509,  585,  701,  836,   965,   1112,
                                            1334, 1595, 1853, 2146, 2576, 3081,  3576,  4135,
                                            5000, 6006, 7023, 8155, 9963, 11976, 14132, 16382};

  private:
    int32_t output() const;
    uint32_t tone_period(int c) const;
    uint32_t noise_period() const;
    uint32_t envelope_period() const;
    void advance();
    void restart_envelope();
    void step_envelope();
    void step_envelope(uint32_t steps);
    void step_noise(uint32_t steps);
    void advance_quietly(uint32_t ticks);

    uint8_t regs_[16] = {};
    uint32_t tone_count_[3] = {0, 0, 0};
    uint32_t tone_out_[3] = {0, 0, 0};
    uint32_t noise_count_ = 0;
    uint32_t noise_lfsr_ = 1;
    uint32_t env_count_ = 0;
    uint32_t env_step_ = 0;  // 0..31 within the current cycle
    uint32_t env_mask_ = 0;  // 0 rising, 31 falling
    bool env_holding_ = false;
};

}  // namespace opna
