// What the register monitor publishes about the chip: the register image, which
// registers changed, and the key-on indicators. The write paths and the interpreter keep
// this state; writing the monitor files from it is the frame writer's job, which does
// nothing until the files are written.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "fmplayer/vestra_fm_player.h"

struct FmMonitor {
    bool enabled = false;
    bool changed = false;
    uint32_t write_count = 0;
    uint8_t image[512] = {};      // port 0 registers, then port 1
    uint8_t dirty_bits[64] = {};  // bit r of the 512: written since the previous frame
    uint8_t fm_key[6] = {};
    uint8_t fm_key_count[6] = {};
    uint8_t ssg_key[3] = {};
    uint8_t ssg_note_count[3] = {};
    std::u16string song_name;

    FmMonitor();

    // index = register + 256 * port.
    void record_write(uint32_t index, uint8_t value) {
        image[index] = value;
        dirty_bits[index >> 3] |= static_cast<uint8_t>(1 << (index & 7));
        ++write_count;
        changed = true;
    }
    // The chip was reset: key-on counters, changed-register bits and the ring start over.
    void on_chip_reset();

    void set(const VestraFmPlayer::Impl& player, bool enable, std::u16string_view name,
             uint64_t position);
    void write_frame(const VestraFmPlayer::Impl& player, uint64_t position);
};
