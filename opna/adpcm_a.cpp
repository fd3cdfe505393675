#include "opna/adpcm_a.h"

#include <cmath>

namespace opna {
namespace {

constexpr int16_t kStepSize[49] = {
    16,  17,  19,  21,  23,  25,  28,  31,  34,  37,  41,   45,   50,   55,   60,  66,  73,
    80,  88,  97,  107, 118, 130, 143, 157, 173, 190, 209,  230,  253,  279,  307, 337, 371,
    408, 449, 494, 544, 598, 658, 724, 796, 876, 963, 1060, 1166, 1282, 1411, 1552};

constexpr int8_t kIndexShift[8] = {-1, -1, -1, -1, 2, 5, 7, 9};

// Output gain per attenuation step of 0.75 dB (instrument level plus total level), in 1/4096.
struct gain_table {
    int32_t value[128];
    gain_table() {
        for (int i = 0; i < 128; ++i)
            value[i] = static_cast<int32_t>(std::lround(4096.0 * std::pow(2.0, -i / 8.0)));
    }
};

const gain_table& gains() {
    static const gain_table table;
    return table;
}

}  // namespace

int32_t adpcm_a_decoder::decode(uint32_t nibble) {
    int32_t step = kStepSize[step_index];
    int32_t delta = ((2 * static_cast<int32_t>(nibble & 7) + 1) * step) >> 3;
    if (nibble & 8) delta = -delta;
    // The accumulator is 12 bits wide and wraps around.
    accumulator = ((accumulator + delta) & 0xfff);
    if (accumulator & 0x800) accumulator -= 0x1000;
    step_index += kIndexShift[nibble & 7];
    if (step_index < 0) step_index = 0;
    if (step_index > 48) step_index = 48;
    return accumulator;
}

adpcm_a::adpcm_a(chip_interface& owner) : m_owner(owner) {
    reset();
}

void adpcm_a::reset() {
    for (auto& ch : m_channels) ch = channel{};
    m_total_level = 0;
    m_end_flags = 0;
}

void adpcm_a::write(uint8_t reg, uint8_t data) {
    if (reg == 0x10) {
        for (int i = 0; i < 6; ++i) {
            if (!(data & (1 << i))) continue;
            channel& ch = m_channels[i];
            if ((data & 0x80) || !m_owner.has_rhythm_rom()) {  // dump: stop at once
                ch.playing = false;
                ch.output = 0;
                continue;
            }
            ch.playing = true;
            ch.address = kRhythmRanges[i].start * 2;
            ch.end = kRhythmRanges[i].end * 2 + 1;
            ch.decoder.reset();
            ch.output = 0;
            m_end_flags &= static_cast<uint8_t>(~(1 << i));
        }
    } else if (reg == 0x11) {
        m_total_level = data & 0x3f;
    } else if (reg >= 0x18 && reg <= 0x1d) {
        channel& ch = m_channels[reg - 0x18];
        ch.left = (data & 0x80) != 0;
        ch.right = (data & 0x40) != 0;
        ch.level = data & 0x1f;
    }
}

void adpcm_a::step() {
    for (int i = 0; i < 6; ++i) {
        channel& ch = m_channels[i];
        if (!ch.playing) {
            ch.output = 0;
            continue;
        }
        if ((ch.address & 1) == 0)
            ch.byte = m_owner.external_read(access_class::adpcm_a, ch.address >> 1);
        uint32_t nibble = (ch.address & 1) ? (ch.byte & 15) : (ch.byte >> 4);
        ch.output = ch.decoder.decode(nibble);
        if (ch.address++ >= ch.end) {
            ch.playing = false;
            m_end_flags |= static_cast<uint8_t>(1 << i);
        }
    }
}

void adpcm_a::mix(int32_t& left, int32_t& right) const {
    const gain_table& g = gains();
    for (const channel& ch : m_channels) {
        if (ch.output == 0) continue;
        uint32_t attenuation = (63u - m_total_level) + (31u - ch.level);
        // 12-bit samples scaled to the 14-bit range of an FM channel.
        int32_t value = (ch.output * 4 * g.value[attenuation]) >> 12;
        if (ch.left) left += value;
        if (ch.right) right += value;
    }
}

}  // namespace opna
