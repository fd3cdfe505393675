#include "opna/ssg.h"

namespace opna {

ssg::ssg() {
    reset();
}

void ssg::reset() {
    for (auto& r : m_regs) r = 0;
    for (int i = 0; i < 3; ++i) m_tone_count[i] = m_tone_out[i] = 0;
    m_noise_count = 0;
    m_noise_lfsr = 1;
    m_env_count = 0;
    restart_envelope();
}

void ssg::write(uint8_t reg, uint8_t data) {
    reg &= 15;
    m_regs[reg] = data;
    if (reg == 13) restart_envelope();
}

// A new shape starts its first step over; the period counter runs on.
void ssg::restart_envelope() {
    m_env_step = 0;
    m_env_mask = (m_regs[13] & 4) ? 0 : 31;
    m_env_holding = false;
}

void ssg::step_envelope() {
    if (m_env_holding || ++m_env_step < 32) return;
    uint8_t shape = m_regs[13];
    bool continue_ = shape & 8, alternate = shape & 2, hold = shape & 1;
    if (!continue_) {
        m_env_holding = true;
        m_env_step = 31;
        m_env_mask = 31;  // ends silent
    } else if (hold) {
        m_env_holding = true;
        m_env_step = 31;
        if (alternate) m_env_mask ^= 31;
    } else {
        m_env_step = 0;
        if (alternate) m_env_mask ^= 31;
    }
}

int32_t ssg::tick() {
    advance();
    return output();
}

int32_t ssg::output() const {
    uint32_t env_level = m_env_step ^ m_env_mask;
    uint32_t noise = m_noise_lfsr & 1;
    uint8_t mixer = m_regs[7];
    int32_t sum = 0;
    for (int c = 0; c < 3; ++c) {
        uint32_t tone_on = m_tone_out[c] | ((mixer >> c) & 1);
        uint32_t noise_on = noise | ((mixer >> (c + 3)) & 1);
        if (!(tone_on & noise_on)) continue;
        uint8_t vol = m_regs[8 + c];
        uint32_t level = (vol & 0x10) ? env_level : ((vol & 15) ? (vol & 15) * 2u + 1 : 0);
        sum += kLevels[level];
    }
    return sum * 2 / 3;
}

void ssg::advance() {
    for (int c = 0; c < 3; ++c) {
        uint32_t period = m_regs[c * 2] | ((m_regs[c * 2 + 1] & 15u) << 8);
        if (period == 0) period = 1;
        if (++m_tone_count[c] >= period) {
            m_tone_count[c] = 0;
            m_tone_out[c] ^= 1;
        }
    }
    // The noise shifts at half the tone counters' rate: 124800 / period Hz.
    uint32_t noise_period = m_regs[6] & 31;
    if (noise_period == 0) noise_period = 1;
    if (++m_noise_count >= noise_period * 2) {
        m_noise_count = 0;
        uint32_t bit = (m_noise_lfsr ^ (m_noise_lfsr >> 3)) & 1;
        m_noise_lfsr = (m_noise_lfsr >> 1) | (bit << 16);
    }
    uint32_t env_period = m_regs[11] | (static_cast<uint32_t>(m_regs[12]) << 8);
    if (env_period == 0) env_period = 1;
    if (++m_env_count >= env_period) {
        m_env_count = 0;
        step_envelope();
    }
}

}  // namespace opna
