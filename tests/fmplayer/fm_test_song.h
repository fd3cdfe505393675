// A song built in memory, loaded into its own image and opened on a player, with a
// log that records every register write the player makes from then on.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "fmplayer/fm_player_impl.h"
#include "fmplayer/vestra_fm_player.h"
#include "song/song_image.h"
#include "tests/support/song_builder.h"

namespace fm_test {

using song_builder::Bytes;
using song_builder::FmSongBuilder;
using song_builder::stored_address;

// Little-endian address operand bytes for jumps, loop ends and voices.
inline uint8_t lo(uint32_t stored) {
    return static_cast<uint8_t>(stored & 0xFF);
}
inline uint8_t hi(uint32_t stored) {
    return static_cast<uint8_t>(stored >> 8);
}

// Frames of n ticks at the default tempo and 44100 Hz, with the remainder carried.
inline uint64_t frames_of_ticks(uint64_t n, uint32_t rate = 44100) {
    return n * 13000 * rate / 1248000;
}

struct TestSong {
    song::SongImage image;
    fmplayer::VestraFmPlayer player;
    std::vector<fmplayer::RegisterWrite> log;

    explicit TestSong(const Bytes& bytes, uint32_t mode = 2, uint32_t rate = 44100) {
        EXPECT_TRUE(
            image.load(bytes.data(), static_cast<uint32_t>(bytes.size()), song::SongKind::Fpy));
        EXPECT_TRUE(player.open(image, rate, u"", mode, u""));
        if (player.impl()) player.impl()->write_log = &log;
    }
    fmplayer::VestraFmPlayer::Impl& impl() { return *player.impl(); }
    fmplayer::FmChannel& track(int t) { return impl().channels[t]; }

    // Runs ticks and returns the writes they made.
    std::vector<fmplayer::RegisterWrite> ticks(int n = 1) {
        log.clear();
        for (int i = 0; i < n; ++i) impl().tick();
        return log;
    }
};

inline fmplayer::RegisterWrite p0(uint8_t reg, uint8_t value) {
    return fmplayer::RegisterWrite{fmplayer::RegisterWrite::kPort0, reg, value};
}
inline fmplayer::RegisterWrite p1(uint8_t reg, uint8_t value) {
    return fmplayer::RegisterWrite{fmplayer::RegisterWrite::kPort1, reg, value};
}
inline fmplayer::RegisterWrite chip_clock() {
    return fmplayer::RegisterWrite{fmplayer::RegisterWrite::kClock, 0, 0};
}

// Writes to one register, in order.
inline std::vector<uint8_t> values_written(const std::vector<fmplayer::RegisterWrite>& log,
                                           fmplayer::RegisterWrite::Kind kind, uint8_t reg) {
    std::vector<uint8_t> out;
    for (const fmplayer::RegisterWrite& w : log) {
        if (w.kind == kind && w.reg == reg) out.push_back(w.value);
    }
    return out;
}

inline int key_ons(const std::vector<fmplayer::RegisterWrite>& log) {
    int n = 0;
    for (const fmplayer::RegisterWrite& w : log) {
        if (w.kind == fmplayer::RegisterWrite::kPort0 && w.reg == 0x28 && (w.value & 0xF0)) ++n;
    }
    return n;
}

}  // namespace fm_test

// In the type's namespace, where the test framework's printer finds it.
namespace fmplayer {
inline std::ostream& operator<<(std::ostream& os, const RegisterWrite& w) {
    static const char* kinds[] = {"port0", "port1", "clock"};
    return os << kinds[w.kind] << "[" << std::hex << int{w.reg} << "]=" << int{w.value} << std::dec;
}
}  // namespace fmplayer
