#include "opna/timers.h"

namespace opna {
namespace {

constexpr uint32_t kSamplesPerTimerB = 16;

}  // namespace

void timers::reset() {
    m_a_value = m_b_value = m_a_count = m_b_count = m_b_prescale = 0;
    m_control = m_flags = 0;
    m_changed = false;
}

void timers::report(uint32_t timer, bool running, uint32_t ticks, uint32_t clocks_per_tick) {
    m_owner.set_timer(timer, running ? static_cast<int32_t>(ticks * clocks_per_tick) : -1);
}

void timers::write(uint8_t reg, uint8_t data) {
    switch (reg) {
        case 0x24:
            m_a_value = (m_a_value & 3) | (static_cast<uint32_t>(data) << 2);
            break;
        case 0x25:
            m_a_value = (m_a_value & ~3u) | (data & 3u);
            break;
        case 0x26:
            m_b_value = data;
            break;
        case 0x27: {
            uint8_t started = static_cast<uint8_t>(data & ~m_control);
            if (started & 1) m_a_count = m_a_value;
            if (started & 2) {
                m_b_count = m_b_value;
                m_b_prescale = 0;
            }
            if ((data ^ m_control) & 1) report(0, data & 1, 1024 - m_a_value, m_clocks_per_sample);
            if ((data ^ m_control) & 2)
                report(1, data & 2, 256 - m_b_value, m_clocks_per_sample * kSamplesPerTimerB);
            m_control = data;
            m_flags &= static_cast<uint8_t>(~((data >> 4) & 3));  // flag resets
            break;
        }
        default:
            break;
    }
}

bool timers::clock_fm_sample() {
    bool a_overflow = false;
    if (m_control & 1) {
        if (++m_a_count >= 1024) {
            m_a_count = m_a_value;
            a_overflow = true;
        }
        if (a_overflow && (m_control & 4) && !(m_flags & 1)) {
            m_flags |= 1;
            m_changed = true;
        }
    }
    if ((m_control & 2) && ++m_b_prescale >= kSamplesPerTimerB) {
        m_b_prescale = 0;
        if (++m_b_count >= 256) {
            m_b_count = m_b_value;
            if ((m_control & 8) && !(m_flags & 2)) {
                m_flags |= 2;
                m_changed = true;
            }
        }
    }
    return a_overflow;
}

}  // namespace opna
