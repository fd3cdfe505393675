#include "opna/timers.h"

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
            a_value_ = (a_value_ & 3) | (static_cast<uint32_t>(data) << 2);
            break;
        case 0x25:
            a_value_ = (a_value_ & ~3u) | (data & 3u);
            break;
        case 0x26:
            b_value_ = data;
            break;
        case 0x27: {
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

}  // namespace opna
