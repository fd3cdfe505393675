// The rhythm section (ADPCM-A): six channels playing the six instruments of the chip's
// internal 8 KiB ROM, read through the owner's external-read callback.
#pragma once

#include <cstdint>

#include "opna/ym2608.h"

namespace opna {

// The 4-bit ADPCM-A decoder: a 12-bit accumulator driven by a 49-step table.
struct AdpcmADecoder {
    int32_t accumulator = 0;
    int32_t step_index = 0;
    void reset() { accumulator = step_index = 0; }
    // Decodes one nibble and returns the new 12-bit sample (-2048..2047).
    int32_t decode(uint32_t nibble);
};

// Byte addresses of the six instruments in the ROM: bass drum, snare, top cymbal, hi-hat,
// tom, rim shot (first and last byte).
struct RhythmRange {
    uint32_t start;
    uint32_t end;
};
inline constexpr RhythmRange kRhythmRanges[6] = {
    {0x0000, 0x01bf}, {0x01c0, 0x043f}, {0x0440, 0x1b7f},
    {0x1b80, 0x1cff}, {0x1d00, 0x1f7f}, {0x1f80, 0x1fff},
};

class AdpcmA {
  public:
    explicit AdpcmA(ChipInterface& owner);
    void reset();
    // Registers 0x10..0x1D of port 0.
    void write(uint8_t reg, uint8_t data);
    // Decodes the next sample of every playing channel (called at FM rate / 3).
    void step();
    // Moves on as `steps` calls of step() would; nothing to do while no channel plays.
    void skip_steps(uint32_t steps);
    // Adds the channels' current samples into left and right (every FM sample).
    void mix(int32_t& left, int32_t& right) const;
    bool channel_playing(int i) const { return channels_[i].playing; }
    // No channel plays or holds a sample: step() and mix() change nothing until a key-on.
    bool quiet() const {
        for (const Channel& ch : channels_)
            if (ch.playing || ch.output != 0) return false;
        return true;
    }
    // Channels that reached their end since the flags were last cleared (one bit each).
    uint8_t end_flags() const { return end_flags_; }
    void clear_end_flags(uint8_t mask) { end_flags_ &= static_cast<uint8_t>(~mask); }

  private:
    struct Channel {
        bool playing = false;
        uint32_t address = 0;  // in nibbles
        uint32_t end = 0;      // last nibble
        uint8_t byte = 0;
        uint8_t level = 0;  // 5 bits
        bool left = false;
        bool right = false;
        AdpcmADecoder decoder;
        int32_t output = 0;
    };

    ChipInterface& owner_;
    Channel channels_[6];
    uint8_t total_level_ = 0;  // 6 bits
    uint8_t end_flags_ = 0;
};

}  // namespace opna
