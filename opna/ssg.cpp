#include "opna/ssg.h"

#include <algorithm>

namespace opna {
namespace {

// Ticks until a counter that counts up to `period` next reaches it (at least one: a
// counter already past a lowered period reaches it at the next tick).
uint32_t ticks_to_event(uint32_t count, uint32_t period) {
    return count + 1 >= period ? 1 : period - count;
}

// Moves a counter on by `ticks` ticks; returns how many times it reached its period.
uint32_t advance_counter(uint32_t& count, uint32_t period, uint32_t ticks) {
    const uint32_t first = ticks_to_event(count, period);
    if (ticks < first) {
        count += ticks;
        return 0;
    }
    ticks -= first;
    count = ticks % period;
    return 1 + ticks / period;
}

}  // namespace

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

// The envelope moved on by `steps` steps at once, as that many calls of step_envelope().
void ssg::step_envelope(uint32_t steps) {
    if (m_env_holding || steps == 0) return;
    const uint32_t total = m_env_step + steps;
    if (total < 32) {
        m_env_step = total;
        return;
    }
    const uint8_t shape = m_regs[13];
    if (!(shape & 8) || (shape & 1)) {
        // The first cycle's end holds the envelope; later steps change nothing.
        m_env_step = 31;
        step_envelope();
        return;
    }
    m_env_step = total % 32;
    if ((shape & 2) && ((total / 32) & 1)) m_env_mask ^= 31;
}

// The 17-bit noise register shifts right and takes in bit 0 XOR bit 3 at the top. Up to
// 14 shifts at once take in bits that are all still in the register.
void ssg::step_noise(uint32_t steps) {
    constexpr uint32_t kMostAtOnce = 14;
    while (steps > 0) {
        const uint32_t n = std::min(steps, kMostAtOnce);
        const uint32_t incoming = (m_noise_lfsr ^ (m_noise_lfsr >> 3)) & ((1u << n) - 1);
        m_noise_lfsr = (m_noise_lfsr >> n) | (incoming << (17 - n));
        steps -= n;
    }
}

uint32_t ssg::run(uint32_t ticks, int32_t& value) {
    value = tick();
    if (ticks <= 1) return 1;
    // The output can change only where a counter that is heard reaches its period: a tone
    // of a channel with a level and its tone on, the noise if a channel with a level
    // takes it, the envelope if a channel follows it.
    uint32_t quiet = ticks - 1;
    const uint8_t mixer = m_regs[7];
    bool noise_heard = false;
    bool envelope_heard = false;
    for (int c = 0; c < 3; ++c) {
        const uint8_t vol = m_regs[8 + c];
        if (!(vol & 0x1f)) continue;
        envelope_heard |= (vol & 0x10) != 0;
        noise_heard |= !((mixer >> (c + 3)) & 1);
        if (!((mixer >> c) & 1))
            quiet = std::min(quiet, ticks_to_event(m_tone_count[c], tone_period(c)) - 1);
    }
    if (noise_heard) quiet = std::min(quiet, ticks_to_event(m_noise_count, noise_period()) - 1);
    if (envelope_heard && !m_env_holding)
        quiet = std::min(quiet, ticks_to_event(m_env_count, envelope_period()) - 1);
    advance_quietly(quiet);
    return 1 + quiet;
}

// Moves every counter on by `ticks` ticks at once, with the events of those not heard.
void ssg::advance_quietly(uint32_t ticks) {
    if (ticks == 0) return;
    for (int c = 0; c < 3; ++c)
        m_tone_out[c] ^= advance_counter(m_tone_count[c], tone_period(c), ticks) & 1;
    step_noise(advance_counter(m_noise_count, noise_period(), ticks));
    step_envelope(advance_counter(m_env_count, envelope_period(), ticks));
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

uint32_t ssg::tone_period(int c) const {
    const uint32_t period = m_regs[c * 2] | ((m_regs[c * 2 + 1] & 15u) << 8);
    return period == 0 ? 1 : period;
}

// The noise shifts at half the tone counters' rate: 124800 / period Hz.
uint32_t ssg::noise_period() const {
    const uint32_t period = m_regs[6] & 31;
    return period == 0 ? 2 : period * 2;
}

uint32_t ssg::envelope_period() const {
    const uint32_t period = m_regs[11] | (static_cast<uint32_t>(m_regs[12]) << 8);
    return period == 0 ? 1 : period;
}

void ssg::advance() {
    for (int c = 0; c < 3; ++c) {
        if (++m_tone_count[c] >= tone_period(c)) {
            m_tone_count[c] = 0;
            m_tone_out[c] ^= 1;
        }
    }
    if (++m_noise_count >= noise_period()) {
        m_noise_count = 0;
        step_noise(1);
    }
    if (++m_env_count >= envelope_period()) {
        m_env_count = 0;
        step_envelope();
    }
}

}  // namespace opna
