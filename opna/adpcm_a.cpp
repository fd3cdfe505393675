/*
 * Turns register writes into six playing channels: a key-on points a channel at its instrument's
 * ROM range, and step() then decodes one nibble per playing channel into a held 12-bit sample.
 * mix() only reads the held samples, so it can run several times between two steps. Levels and
 * panning are applied in mix(), so a new setting also changes a channel that is already sounding.
 */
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
struct GainTable {
    // mix() reaches index 63 + 31 = 94 at most, inside the table. Eight steps halve the gain:
    // value[8] is 2048.
    int32_t value[128];
    GainTable() {
        for (int i = 0; i < 128; ++i)
            value[i] = static_cast<int32_t>(std::lround(4096.0 * std::pow(2.0, -i / 8.0)));
    }
};

const GainTable& gains() {
    static const GainTable table;
    return table;
}

}  // namespace

int32_t AdpcmADecoder::decode(uint32_t nibble) {
    int32_t step = kStepSize[step_index];
    // From a fresh decoder, nibble 7 gives (15 * 16) >> 3 = 30 and moves the index to 9; nibble 15
    // then gives -((15 * 37) >> 3) = -69, leaving -39.
    int32_t delta = ((2 * static_cast<int32_t>(nibble & 7) + 1) * step) >> 3;
    if (nibble & 8) delta = -delta;
    // The accumulator is 12 bits wide and wraps around.
    accumulator = ((accumulator + delta) & 0xfff);
    // Restores the sign after the mask: 2047 + 30 = 2077 becomes -2019.
    if (accumulator & 0x800) accumulator -= 0x1000;
    step_index += kIndexShift[nibble & 7];
    if (step_index < 0) step_index = 0;
    if (step_index > 48) step_index = 48;
    return accumulator;
}

AdpcmA::AdpcmA(ChipInterface& owner) : owner_(owner) {
    reset();
}

void AdpcmA::reset() {
    for (auto& ch : channels_) ch = Channel{};
    total_level_ = 0;
    end_flags_ = 0;
}

void AdpcmA::write(uint8_t reg, uint8_t data) {
    if (reg == 0x10) {
        for (int i = 0; i < 6; ++i) {
            if (!(data & (1 << i))) continue;
            Channel& ch = channels_[i];
            // Without a ROM a key-on acts as a stop. Stopping leaves the end flag as it was.
            if ((data & 0x80) || !owner_.has_rhythm_rom()) {  // dump: stop at once
                ch.playing = false;
                ch.output = 0;
                continue;
            }
            ch.playing = true;
            ch.address = kRhythmRanges[i].start * 2;
            ch.end = kRhythmRanges[i].end * 2 + 1;
            ch.decoder.reset();
            ch.output = 0;
            end_flags_ &= static_cast<uint8_t>(~(1 << i));
        }
    } else if (reg == 0x11) {
        total_level_ = data & 0x3f;
    } else if (reg >= 0x18 && reg <= 0x1d) {
        Channel& ch = channels_[reg - 0x18];
        ch.left = (data & 0x80) != 0;
        ch.right = (data & 0x40) != 0;
        ch.level = data & 0x1f;
    }
}

void AdpcmA::step() {
    for (int i = 0; i < 6; ++i) {
        Channel& ch = channels_[i];
        if (!ch.playing) {
            ch.output = 0;
            continue;
        }
        // Playback starts on an even nibble, so the byte is loaded before its low half is needed.
        if ((ch.address & 1) == 0)
            ch.byte = owner_.external_read(AccessClass::AdpcmA, ch.address >> 1);
        uint32_t nibble = (ch.address & 1) ? (ch.byte & 15) : (ch.byte >> 4);
        ch.output = ch.decoder.decode(nibble);
        // The address is compared before it moves on, so the last nibble is decoded too; its
        // sample is held until the next step clears it.
        if (ch.address++ >= ch.end) {
            ch.playing = false;
            end_flags_ |= static_cast<uint8_t>(1 << i);
        }
    }
}

void AdpcmA::skip_steps(uint32_t steps) {
    for (; steps > 0; --steps) {
        bool moving = false;
        // A channel that has just ended still needs one step to clear its output.
        for (const Channel& ch : channels_) moving |= ch.playing || ch.output != 0;
        if (!moving) return;
        step();
    }
}

void AdpcmA::mix(int32_t& left, int32_t& right) const {
    const GainTable& g = gains();
    for (const Channel& ch : channels_) {
        if (ch.output == 0) continue;
        uint32_t attenuation = (63u - total_level_) + (31u - ch.level);
        // 12-bit samples scaled to the 14-bit range of an FM channel.
        int32_t value = (ch.output * 4 * g.value[attenuation]) >> 12;
        if (ch.left) left += value;
        if (ch.right) right += value;
    }
}

}  // namespace opna
