#include "opna/adpcm_b.h"

#include <algorithm>

namespace opna {
namespace {

constexpr int32_t kStepScale[8] = {57, 57, 57, 57, 77, 102, 128, 153};

enum : uint8_t {
    kControl1 = 0x00,
    kControl2 = 0x01,
    kStart = 0x02,
    kStop = 0x04,
    kData = 0x08,
    kDeltaN = 0x09,
    kLevel = 0x0b,
    kLimit = 0x0c,
};

constexpr uint32_t kNibbleAddressMask = (1u << 22) - 1;  // 2 MiB, in nibbles
constexpr uint8_t kStatusEnd = 0x04;
constexpr uint8_t kStatusReady = 0x08;

}  // namespace

int32_t adpcm_b_decoder::decode(uint32_t nibble) {
    int32_t delta = ((2 * static_cast<int32_t>(nibble & 7) + 1) * step) >> 3;
    if (nibble & 8) delta = -delta;
    accumulator = std::clamp(accumulator + delta, -32768, 32767);
    step = std::clamp((step * kStepScale[nibble & 7]) >> 6, 127, 24576);
    return accumulator;
}

adpcm_b::adpcm_b(chip_interface& owner) : m_owner(owner) {
    reset();
}

void adpcm_b::reset() {
    for (auto& r : m_regs) r = 0;
    m_playing = false;
    m_address = m_end = m_limit = m_position = 0;
    m_byte = 0;
    m_previous = 0;
    m_held = 0;
    m_decoder.reset();
    m_write_address = 0;
    m_status = 0;
}

// Addresses count in units of 32 bytes for ROM and 8-bit RAM, 4 bytes for 1-bit RAM.
uint32_t adpcm_b::address_shift() const {
    return (m_regs[kControl2] & 3) ? 5 : 2;
}

void adpcm_b::write(uint8_t reg, uint8_t data) {
    if (reg > 0x10) return;
    if (reg == 0x10) {
        // Flag control: bit 7 resets the status flags.
        if (data & 0x80) m_status = 0;
        return;
    }
    uint8_t previous = m_regs[reg];
    m_regs[reg] = data;
    if (reg == kControl1) {
        if (data & 1) {  // reset
            m_playing = false;
            m_held = 0;
            m_status = 0;
            return;
        }
        if ((data & 0x80) && !(previous & 0x80)) start();
        if (!(data & 0x80)) stop();
        if ((data & 0x60) == 0x60) {  // memory write mode
            m_write_address = reg16(kStart) << address_shift();
            m_status |= kStatusReady;
        }
    } else if (reg == kData && (m_regs[kControl1] & 0x60) == 0x60) {
        m_owner.external_write(access_class::adpcm_b, m_write_address, data);
        uint32_t end = ((reg16(kStop) + 1) << address_shift()) - 1;
        if (m_write_address >= end) {
            m_status |= kStatusEnd;
        } else {
            ++m_write_address;
        }
    }
}

void adpcm_b::start() {
    if (!(m_regs[kControl1] & 0x20)) return;  // playback from the CPU is not emulated
    uint32_t shift = address_shift();
    m_address = (reg16(kStart) << shift) * 2;
    m_end = (((reg16(kStop) + 1) << shift) * 2) - 1;
    m_limit = (((reg16(kLimit) + 1) << shift) * 2) - 1;
    m_position = 0;
    m_previous = 0;
    m_held = 0;
    m_decoder.reset();
    m_playing = true;
    m_status &= static_cast<uint8_t>(~kStatusEnd);
}

// A stopped channel goes on giving the last value it output.
void adpcm_b::stop() {
    m_playing = false;
}

void adpcm_b::fetch_nibble() {
    bool repeat = (m_regs[kControl1] & 0x10) != 0;
    if (m_address == m_end && repeat) {
        // Repeating starts over before the last nibble is decoded.
        m_status |= kStatusEnd;
        m_address = (reg16(kStart) << address_shift()) * 2;
        m_decoder.reset();
    }
    if ((m_address & 1) == 0) m_byte = m_owner.external_read(access_class::adpcm_b, m_address >> 1);
    uint32_t nibble = (m_address & 1) ? (m_byte & 15) : (m_byte >> 4);
    m_previous = m_decoder.accumulator;
    m_decoder.decode(nibble);
    if (m_address == m_end) {
        m_status |= kStatusEnd;
        stop();
        return;
    }
    // The address counter wraps at the limit address, and in any case at the end of the
    // 2 MiB the chip can address.
    m_address = (m_address == m_limit) ? 0 : (m_address + 1) & kNibbleAddressMask;
}

void adpcm_b::clock(int32_t& left, int32_t& right) {
    if (m_playing) {
        m_position += reg16(kDeltaN);
        while (m_position >= 0x10000 && m_playing) {
            m_position -= 0x10000;
            fetch_nibble();
        }
    }
    if (m_playing) {
        // Linear interpolation between the last two decoded samples.
        int32_t current = m_decoder.accumulator;
        int32_t value =
            m_previous +
            static_cast<int32_t>((static_cast<int64_t>(current - m_previous) * m_position) >> 16);
        value = (value * m_regs[kLevel]) >> 8;
        // Half the 16-bit sample, at the level of a carrier's half output.
        m_held = value >> 1;
    }
    if (m_held == 0) return;
    uint8_t control2 = m_regs[kControl2];
    if (control2 & 0x80) left += m_held;
    if (control2 & 0x40) right += m_held;
}

}  // namespace opna
