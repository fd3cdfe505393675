#include "fmplayer/fm_monitor.h"

#include <cstring>

FmMonitor::FmMonitor() {
    // The chip starts with both outputs on for every channel.
    for (uint32_t port : {0u, 256u}) {
        for (uint32_t reg = 0xB4; reg <= 0xB6; ++reg) image[port + reg] = 0xC0;
    }
}

void FmMonitor::on_chip_reset() {
    std::memset(fm_key_count, 0, sizeof fm_key_count);
    std::memset(ssg_note_count, 0, sizeof ssg_note_count);
    std::memset(dirty_bits, 0, sizeof dirty_bits);
}

void FmMonitor::set(const VestraFmPlayer::Impl&, bool, std::u16string_view name, uint64_t) {
    // The monitor files are not written yet; the song name is kept for them.
    enabled = false;
    song_name.assign(name);
}

void FmMonitor::write_frame(const VestraFmPlayer::Impl&, uint64_t) {}
