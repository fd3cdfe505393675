// The chip side of the player: the chip's callbacks, the register write paths with their
// images, and the chip reset.
#include "fmplayer/fm_player_impl.h"

namespace fmplayer {

namespace {

constexpr int32_t kFmGain = 49152;   // x1.5 in 1/32768 units
constexpr int32_t kSsgGain = 32768;  // x0.5 in 1/65536 units

// Rhythm instrument pan and level after a chip reset (registers 0x18..0x1D).
constexpr uint8_t kRhythmLevels[6] = {0xDC, 0xDC, 0x5F, 0x90, 0xDE, 0x99};

}  // namespace

VestraFmPlayer::Impl::Impl(const song::SongImage& image) : chip(*this), song(image) {
    ssg_image[7] = 0xBF;
}

uint8_t VestraFmPlayer::Impl::external_read(opna::AccessClass access, uint32_t address) {
    return access == opna::AccessClass::AdpcmA ? rhythm.rom_byte(address) : 0;
}

void VestraFmPlayer::Impl::write_port0(uint8_t reg, uint8_t value) {
    log(RegisterWrite::kPort0, reg, value);
    if (reg < 0x10) ssg_image[reg] = value;
    if (chip_listens()) chip.write_register(0, reg, value);
    if (reg == 0x28) {
        // Channel field 0..2 is FM 1..3, 4..6 is FM 4..6; 3 and 7 name no channel.
        const uint8_t field = value & 7;
        if (field != 3 && field != 7) {
            const int channel = field < 3 ? field : field - 1;
            const bool keyed = (value & 0xF0) != 0;
            monitor.fm_key[channel] = keyed ? 1 : 0;
            if (keyed) ++monitor.fm_key_count[channel];
        }
    }
    if (mode == FmMode::Opna && reg >= 0x10 && reg < 0x20) {
        rhythm.on_port0_write(reg, value, output_rate);
    }
    monitor.record_write(reg, value);
}

void VestraFmPlayer::Impl::write_port1(uint8_t reg, uint8_t value) {
    // Only the full chip has a second port; the other modes drop its writes entirely.
    if (mode != FmMode::Opna) return;
    log(RegisterWrite::kPort1, reg, value);
    if (chip_listens()) chip.write_register(1, reg, value);
    monitor.record_write(256u + reg, value);
}

void VestraFmPlayer::Impl::clock_chip_once() {
    if (mode == FmMode::Beep) return;
    log(RegisterWrite::kClock, 0, 0);
    if (chip_listens()) chip.clock_once();
}

void VestraFmPlayer::Impl::reset_chip() {
    for (BeepVoice& v : beep) v = BeepVoice{};
    beep_track = -1;

    if (mode == FmMode::Beep) {
        ssg_image[7] = 0xBF;
        rhythm.on_chip_reset();
        monitor.on_chip_reset();
        chip_output.restart(0, 0);
        return;
    }

    chip.reset();
    chip.set_fm_gain(kFmGain);
    chip.set_ssg_gain(kSsgGain);

    write_port0(0x10, 0xBF);  // rhythm: dump all six instruments
    write_port0(0x11, 0x3F);  // rhythm total level
    if (mode == FmMode::Opna) {
        write_port0(0x29, 0x83);  // six FM channels
        for (uint8_t i = 0; i < 6; ++i) {
            rhythm_image[i] = kRhythmLevels[i];
            write_port0(static_cast<uint8_t>(0x18 + i), kRhythmLevels[i]);
        }
    }
    for (uint8_t ch = 0; ch < 3; ++ch) write_port0(0x28, ch);
    write_port0(0x07, 0xBF);  // SSG mixer: every tone and noise off

    rhythm.on_chip_reset();
    monitor.on_chip_reset();

    if (mode == FmMode::Opna) {
        for (uint8_t ch = 4; ch <= 6; ++ch) write_port0(0x28, ch);
    }
    for (uint8_t s = 0; s < 3; ++s) {
        pan_image[s] = 0xC0;
        write_port0(static_cast<uint8_t>(0xB4 + s), 0xC0);
    }
    if (mode == FmMode::Opna) {
        for (uint8_t s = 0; s < 3; ++s) {
            pan_image[3 + s] = 0xC0;
            write_port1(static_cast<uint8_t>(0xB4 + s), 0xC0);
        }
    }

    opna::Frame f;
    chip.generate(&f, 1);
    chip_output.restart(f.fm_left + f.ssg, f.fm_right + f.ssg);
}

}  // namespace fmplayer
