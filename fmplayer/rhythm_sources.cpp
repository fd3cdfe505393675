#include "fmplayer/rhythm_sources.h"

bool RhythmSources::setup(std::u16string_view, uint32_t) {
    return false;
}

void RhythmSources::on_port0_write(uint8_t, uint8_t, uint32_t) {}

void RhythmSources::mix(int32_t&, int32_t&) {}

void RhythmSources::count_down_holds() {}

void RhythmSources::on_chip_reset() {}

uint8_t RhythmSources::rom_byte(uint32_t) const {
    return 0;
}
