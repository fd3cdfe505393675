/*
 * Two up-counters run from a reload value and set a status flag on overflow. They move either one
 * sample at a time in clock_fm_sample(), which raises the flags, or in jumps: quiet_samples()
 * gives the distance that holds no visible event, and advance() covers it without touching flags.
 * Jumping further than that would lose a flag or a channel 3 key-on.
 */
#include "opna/timers.h"

#include <algorithm>

namespace opna {
namespace {

constexpr uint32_t kSamplesPerTimerB = 16;

}  // namespace

void Timers::reset() {
    a_value_ = b_value_ = a_count_ = b_count_ = b_prescale_ = 0;
    control_ = flags_ = 0;
    changed_ = false;
}

void Timers::report(uint32_t timer, bool running, uint32_t ticks, uint32_t clocks_per_tick) {
    owner_.set_timer(timer, running ? static_cast<int32_t>(ticks * clocks_per_tick) : -1);
}

void Timers::write(uint8_t reg, uint8_t data) {
    switch (reg) {
        case 0x24:
            // A new value leaves a running count alone; it is loaded at the next start or
            // overflow.
            a_value_ = (a_value_ & 3) | (static_cast<uint32_t>(data) << 2);
            break;
        case 0x25:
            a_value_ = (a_value_ & ~3u) | (data & 3u);
            break;
        case 0x26:
            b_value_ = data;
            break;
        case 0x27: {
            // Only a bit going from 0 to 1 reloads its counter, so rewriting 0x27 to clear flags
            // does not restart a running timer. This needs the old control_, which is stored last.
            uint8_t started = static_cast<uint8_t>(data & ~control_);
            if (started & 1) a_count_ = a_value_;
            if (started & 2) {
                b_count_ = b_value_;
                b_prescale_ = 0;
            }
            if ((data ^ control_) & 1) report(0, data & 1, 1024 - a_value_, clocks_per_sample_);
            if ((data ^ control_) & 2)
                report(1, data & 2, 256 - b_value_, clocks_per_sample_ * kSamplesPerTimerB);
            control_ = data;
            flags_ &= static_cast<uint8_t>(~((data >> 4) & 3));  // flag resets
            break;
        }
        default:
            break;
    }
}

bool Timers::clock_fm_sample() {
    bool a_overflow = false;
    if (control_ & 1) {
        if (++a_count_ >= 1024) {
            a_count_ = a_value_;
            a_overflow = true;
        }
        // The overflow is returned even when the flag is disabled or already set, since CSM keying
        // depends on it alone.
        if (a_overflow && (control_ & 4) && !(flags_ & 1)) {
            flags_ |= 1;
            changed_ = true;
        }
    }
    if ((control_ & 2) && ++b_prescale_ >= kSamplesPerTimerB) {
        b_prescale_ = 0;
        if (++b_count_ >= 256) {
            b_count_ = b_value_;
            if ((control_ & 8) && !(flags_ & 2)) {
                flags_ |= 2;
                changed_ = true;
            }
        }
    }
    return a_overflow;
}

// Timer A overflows when its count reaches 1024, timer B at 256 of its ticks, which come
// every 16 samples; both then start again from their value.
uint32_t Timers::quiet_samples(uint32_t limit, bool csm) const {
    uint64_t quiet = limit;
    if ((control_ & 1) && (csm || ((control_ & 4) && !(flags_ & 1)))) {
        quiet = std::min<uint64_t>(quiet, 1023 - a_count_);
    }
    if ((control_ & 2) && (control_ & 8) && !(flags_ & 2)) {
        // With prescale 0 and count 254 this is 15 + 16 = 31: the 32nd sample overflows and is
        // left to clock_fm_sample().
        const uint64_t overflow =
            (kSamplesPerTimerB - 1 - b_prescale_) + uint64_t{255 - b_count_} * kSamplesPerTimerB;
        quiet = std::min(quiet, overflow);
    }
    return static_cast<uint32_t>(quiet);
}

namespace {

// A counter at `count` that counts `steps` more, going back to `start` whenever it reaches
// `top`.
uint32_t count_on(uint32_t count, uint32_t steps, uint32_t start, uint32_t top) {
    const uint32_t to_top = top - count;
    if (steps < to_top) return count + steps;
    // From 1020, 10 steps with start 1000 and top 1024 give 1000 + 6 % 24 = 1006. The start must
    // be below top, which the register widths ensure.
    return start + (steps - to_top) % (top - start);
}

}  // namespace

void Timers::advance(uint32_t n) {
    if (control_ & 1) a_count_ = count_on(a_count_, n, a_value_, 1024);
    if (control_ & 2) {
        const uint32_t ticks = (b_prescale_ + n) / kSamplesPerTimerB;
        b_prescale_ = (b_prescale_ + n) % kSamplesPerTimerB;
        b_count_ = count_on(b_count_, ticks, b_value_, 256);
    }
}

}  // namespace opna
