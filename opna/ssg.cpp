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

Ssg::Ssg() {
    reset();
}

void Ssg::reset() {
    for (auto& r : regs_) r = 0;
    for (int i = 0; i < 3; ++i) tone_count_[i] = tone_out_[i] = 0;
    noise_count_ = 0;
    noise_lfsr_ = 1;
    env_count_ = 0;
    restart_envelope();
}

void Ssg::write(uint8_t reg, uint8_t data) {
    reg &= 15;
    regs_[reg] = data;
    if (reg == 13) restart_envelope();
}

// A new shape starts its first step over; the period counter runs on.
void Ssg::restart_envelope() {
    env_step_ = 0;
    env_mask_ = (regs_[13] & 4) ? 0 : 31;
    env_holding_ = false;
}

void Ssg::step_envelope() {
    if (env_holding_ || ++env_step_ < 32) return;
    uint8_t shape = regs_[13];
    bool continue_ = shape & 8, alternate = shape & 2, hold = shape & 1;
    if (!continue_) {
        env_holding_ = true;
        env_step_ = 31;
        env_mask_ = 31;  // ends silent
    } else if (hold) {
        env_holding_ = true;
        env_step_ = 31;
        if (alternate) env_mask_ ^= 31;
    } else {
        env_step_ = 0;
        if (alternate) env_mask_ ^= 31;
    }
}

// The envelope moved on by `steps` steps at once, as that many calls of step_envelope().
void Ssg::step_envelope(uint32_t steps) {
    if (env_holding_ || steps == 0) return;
    const uint32_t total = env_step_ + steps;
    if (total < 32) {
        env_step_ = total;
        return;
    }
    const uint8_t shape = regs_[13];
    if (!(shape & 8) || (shape & 1)) {
        // The first cycle's end holds the envelope; later steps change nothing.
        env_step_ = 31;
        step_envelope();
        return;
    }
    env_step_ = total % 32;
    if ((shape & 2) && ((total / 32) & 1)) env_mask_ ^= 31;
}

// The 17-bit noise register shifts right and takes in bit 0 XOR bit 3 at the top. Up to
// 14 shifts at once take in bits that are all still in the register.
void Ssg::step_noise(uint32_t steps) {
    constexpr uint32_t kMostAtOnce = 14;
    while (steps > 0) {
        const uint32_t n = std::min(steps, kMostAtOnce);
        const uint32_t incoming = (noise_lfsr_ ^ (noise_lfsr_ >> 3)) & ((1u << n) - 1);
        noise_lfsr_ = (noise_lfsr_ >> n) | (incoming << (17 - n));
        steps -= n;
    }
}

uint32_t Ssg::run(uint32_t ticks, int32_t& value) {
    value = tick();
    if (ticks <= 1) return 1;
    // The output can change only where a counter that is heard reaches its period: a tone
    // of a channel with a level and its tone on, the noise if a channel with a level
    // takes it, the envelope if a channel follows it.
    uint32_t quiet = ticks - 1;
    const uint8_t mixer = regs_[7];
    bool noise_heard = false;
    bool envelope_heard = false;
    for (int c = 0; c < 3; ++c) {
        const uint8_t vol = regs_[8 + c];
        if (!(vol & 0x1f)) continue;
        envelope_heard |= (vol & 0x10) != 0;
        noise_heard |= !((mixer >> (c + 3)) & 1);
        if (!((mixer >> c) & 1))
            quiet = std::min(quiet, ticks_to_event(tone_count_[c], tone_period(c)) - 1);
    }
    if (noise_heard) quiet = std::min(quiet, ticks_to_event(noise_count_, noise_period()) - 1);
    if (envelope_heard && !env_holding_)
        quiet = std::min(quiet, ticks_to_event(env_count_, envelope_period()) - 1);
    advance_quietly(quiet);
    return 1 + quiet;
}

// Moves every counter on by `ticks` ticks at once, with the events of those not heard.
void Ssg::advance_quietly(uint32_t ticks) {
    if (ticks == 0) return;
    for (int c = 0; c < 3; ++c)
        tone_out_[c] ^= advance_counter(tone_count_[c], tone_period(c), ticks) & 1;
    step_noise(advance_counter(noise_count_, noise_period(), ticks));
    step_envelope(advance_counter(env_count_, envelope_period(), ticks));
}

int32_t Ssg::tick() {
    advance();
    return output();
}

int32_t Ssg::output() const {
    uint32_t env_level = env_step_ ^ env_mask_;
    uint32_t noise = noise_lfsr_ & 1;
    uint8_t mixer = regs_[7];
    int32_t sum = 0;
    for (int c = 0; c < 3; ++c) {
        uint32_t tone_on = tone_out_[c] | ((mixer >> c) & 1);
        uint32_t noise_on = noise | ((mixer >> (c + 3)) & 1);
        if (!(tone_on & noise_on)) continue;
        uint8_t vol = regs_[8 + c];
        uint32_t level = (vol & 0x10) ? env_level : ((vol & 15) ? (vol & 15) * 2u + 1 : 0);
        sum += kLevels[level];
    }
    return sum * 2 / 3;
}

uint32_t Ssg::tone_period(int c) const {
    const uint32_t period = regs_[c * 2] | ((regs_[c * 2 + 1] & 15u) << 8);
    return period == 0 ? 1 : period;
}

// The noise shifts at half the tone counters' rate: 124800 / period Hz.
uint32_t Ssg::noise_period() const {
    const uint32_t period = regs_[6] & 31;
    return period == 0 ? 2 : period * 2;
}

uint32_t Ssg::envelope_period() const {
    const uint32_t period = regs_[11] | (static_cast<uint32_t>(regs_[12]) << 8);
    return period == 0 ? 1 : period;
}

void Ssg::advance() {
    for (int c = 0; c < 3; ++c) {
        if (++tone_count_[c] >= tone_period(c)) {
            tone_count_[c] = 0;
            tone_out_[c] ^= 1;
        }
    }
    if (++noise_count_ >= noise_period()) {
        noise_count_ = 0;
        step_noise(1);
    }
    if (++env_count_ >= envelope_period()) {
        env_count_ = 0;
        step_envelope();
    }
}

}  // namespace opna
