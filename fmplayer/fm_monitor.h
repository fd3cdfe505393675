// The register monitor: what the chip is doing, published as files in the user's temporary
// folder for other programs to watch. The write paths and the interpreter keep the register
// image, the changed-register bits and the key indicators here; after every tick that wrote
// a register, the player asks for a frame, which goes to three files in "vex_qzvestra":
// the live file (the newest frame), the ring file (the last 256 frames) and one file per
// song (the first frame after the monitor was switched on).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "fmplayer/monitor_frame.h"
#include "fmplayer/vestra_fm_player.h"
#include "platform/platform.h"

namespace fmplayer {

struct FmMonitor {
    bool enabled = false;
    bool changed = false;  // a register was written since the previous frame
    uint32_t write_count = 0;
    uint8_t image[512] = {};      // port 0 registers, then port 1
    uint8_t dirty_bits[64] = {};  // bit r of the 512: written since the previous frame
    uint8_t fm_key[6] = {};
    uint8_t fm_key_count[6] = {};
    uint8_t ssg_key[3] = {};
    uint8_t ssg_note_count[3] = {};
    std::u16string song_name;
    uint32_t ring_count = 0;  // frames written since the monitor was switched on
    uint64_t last_position = 0;

    FmMonitor();

    // index = register + 256 * port.
    void record_write(uint32_t index, uint8_t value) {
        image[index] = value;
        dirty_bits[index >> 3] |= static_cast<uint8_t>(1 << (index & 7));
        ++write_count;
        changed = true;
    }
    // The chip was reset: key-on counters and changed-register bits start over.
    void on_chip_reset();

    // Switches the monitor on (fresh live and ring files, counters from 0, a first frame
    // at position) or off. The caller passes enable only for the chip modes.
    void set(VestraFmPlayer::Impl& player, bool enable, std::u16string_view name,
             uint64_t position);
    // Publishes a frame when a register was written since the previous one. Allocates
    // nothing; file errors are ignored.
    void write_frame(VestraFmPlayer::Impl& player, uint64_t position);

    // The newest frame, as written to the files.
    const uint8_t* last_frame() const { return frame_; }

  private:
    void gather(VestraFmPlayer::Impl& player, uint64_t position, monitor::FrameContent& c);
    void publish();

    platform::OutputFolder folder_;
    std::u16string song_file_;  // "<base name>.opna", empty when the name gives none
    bool song_file_due_ = false;
    uint8_t frame_[monitor::kFrameSize] = {};
};

}  // namespace fmplayer
