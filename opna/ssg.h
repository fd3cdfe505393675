// The SSG section: three square-wave tone generators, a noise generator, the mixer and
// the 32-step envelope generator. Its counters tick at master clock / 32 (249600 Hz).
#pragma once

#include <cstdint>

namespace opna {

class ssg {
  public:
    ssg();
    void reset();
    void write(uint8_t reg, uint8_t data);
    uint8_t read(uint8_t reg) const { return m_regs[reg & 15]; }

    // Returns the mono output (sum of the three channels), then advances the counters by
    // one tick.
    int32_t tick();

    // The level of one channel at full volume (the top of the 32-step logarithmic scale).
    static constexpr int32_t kChannelFullScale = 8192;

  private:
    int32_t output() const;
    void advance();
    void restart_envelope();
    void step_envelope();

    uint8_t m_regs[16] = {};
    uint32_t m_tone_count[3] = {0, 0, 0};
    uint32_t m_tone_out[3] = {0, 0, 0};
    uint32_t m_noise_count = 0;
    uint32_t m_noise_lfsr = 1;
    uint32_t m_env_count = 0;
    uint32_t m_env_step = 0;  // 0..31 within the current cycle
    uint32_t m_env_mask = 0;  // 0 rising, 31 falling
    bool m_env_holding = false;
    const int32_t* m_levels;
};

}  // namespace opna
