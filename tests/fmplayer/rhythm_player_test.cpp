// Rhythm in the player: a song's rhythm key-ons sound from our shipped WAV set, or from a
// ROM dump through the chip, and stay silent with neither.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "fmplayer/fm_player_impl.h"
#include "fmplayer/vestra_fm_player.h"
#include "song/song_image.h"
#include "tests/fmplayer/rhythm_test_files.h"
#include "tests/support/song_builder.h"

using namespace song;
using namespace fmplayer;

using namespace rhythm_test;

namespace {

constexpr uint32_t kRate = 44100;

// Bass drum, snare and hi-hat keyed on half a second apart, from track 0.
Bytes rhythm_song() {
    song_builder::FmSongBuilder b;
    b.add_track(0, {8,  0x10, 0x01, 10,   0,  48, 8,  0x10, 0x02, 10,  0,
                    48, 8,    0x10, 0x08, 10, 0,  48, 3,    0xF0, 0x10});
    return b.build();
}

struct Rendered {
    bool wav = false;
    bool rom = false;
    std::vector<int16_t> samples;
    int peak() const {
        int p = 0;
        for (int16_t s : samples) p = std::max(p, std::abs(int{s}));
        return p;
    }
};

Rendered render(const Bytes& song, std::u16string_view plugin_folder, uint32_t frames,
                SongKind kind = SongKind::Fpy) {
    SongImage image;
    EXPECT_TRUE(image.load(song.data(), static_cast<uint32_t>(song.size()), kind));
    VestraFmPlayer player;
    EXPECT_TRUE(player.open(image, kRate, plugin_folder, 2, u""));
    Rendered r;
    r.wav = player.impl()->rhythm.wav_loaded();
    r.rom = player.impl()->rhythm.has_rom();
    r.samples.resize(2 * size_t{frames});
    EXPECT_EQ(player.render(r.samples.data(), frames), frames);
    return r;
}

}  // namespace

TEST(RhythmPlayer, ShippedWavSetRomOrNothing) {
    const Bytes song = rhythm_song();
    const uint32_t frames = 2 * kRate;

    const Rendered shipped = render(song, u16(QZ_TEST_PLUGIN_DIR), frames);
    EXPECT_TRUE(shipped.wav);
    EXPECT_FALSE(shipped.rom);
    EXPECT_GT(shipped.peak(), 2000);

    TempFolder with_rom;
    write_bytes(with_rom / "ym2608_adpcm_rom.bin", rom_bytes(8192));
    // A ROM dump beside the plug-in wins over the WAV set in its Rhythm folder.
    write_wav_set(with_rom / "Rhythm", 100);
    const Rendered rom = render(song, u16(with_rom.path()), frames);
    EXPECT_TRUE(rom.rom);
    EXPECT_FALSE(rom.wav);
    EXPECT_GT(rom.peak(), 100);
    EXPECT_NE(rom.samples, shipped.samples);

    TempFolder empty;
    const Rendered none = render(song, u16(empty.path()), frames);
    EXPECT_FALSE(none.rom);
    EXPECT_FALSE(none.wav);
    EXPECT_EQ(none.peak(), 0);
}

TEST(RhythmPlayer, ExampleSongHiHatsSoundFromTheShippedSet) {
    std::vector<uint8_t> song;
    ASSERT_TRUE(platform::read_whole_file(u16(QZ_TEST_HARBOR_LIGHTS), song));
    const uint32_t frames = 3 * kRate;
    const Rendered with_rhythm = render(song, u16(QZ_TEST_PLUGIN_DIR), frames);
    TempFolder empty;
    const Rendered without = render(song, u16(empty.path()), frames);
    ASSERT_TRUE(with_rhythm.wav);
    // The intro's quiet hi-hats (level 0x10 of 0x1F) come on top of the same FM music.
    int difference = 0;
    size_t differing = 0;
    for (size_t i = 0; i < frames * 2; ++i) {
        const int d = std::abs(with_rhythm.samples[i] - without.samples[i]);
        difference = std::max(difference, d);
        if (d > 50) ++differing;
    }
    EXPECT_GT(difference, 500);
    EXPECT_GT(differing, frames / 20);
}

TEST(RhythmPlayer, OtherModesNeverLookForRhythm) {
    const Bytes song = rhythm_song();
    for (uint32_t mode : {0u, 1u}) {
        SongImage image;
        ASSERT_TRUE(image.load(song.data(), static_cast<uint32_t>(song.size()), SongKind::Fpy));
        VestraFmPlayer player;
        ASSERT_TRUE(player.open(image, kRate, u16(QZ_TEST_PLUGIN_DIR), mode, u""));
        EXPECT_FALSE(player.impl()->rhythm.wav_loaded()) << mode;
        EXPECT_FALSE(player.impl()->rhythm.has_rom()) << mode;
        std::vector<int16_t> out(2 * kRate);
        player.render(out.data(), kRate);
        for (int16_t s : out) ASSERT_EQ(s, 0) << mode;
    }
}

// A seek resets the chip, which stops every sample: the song sounds the same again.
TEST(RhythmPlayer, SeekPlaysTheRhythmAgainFromTheStart) {
    const Bytes song = rhythm_song();
    SongImage image;
    ASSERT_TRUE(image.load(song.data(), static_cast<uint32_t>(song.size()), SongKind::Fpy));
    VestraFmPlayer player;
    ASSERT_TRUE(player.open(image, kRate, u16(QZ_TEST_PLUGIN_DIR), 2, u""));
    ASSERT_TRUE(player.impl()->rhythm.wav_loaded());
    const uint32_t frames = kRate * 6 / 10;
    std::vector<int16_t> first(2 * frames);
    std::vector<int16_t> again(2 * frames);
    ASSERT_EQ(player.render(first.data(), frames), frames);
    // Stopped in the middle of the snare, which was keyed half a second in.
    ASSERT_TRUE(player.impl()->rhythm.slot(1).sounding());
    EXPECT_EQ(player.seek(0), 0u);
    EXPECT_FALSE(player.impl()->rhythm.slot(1).sounding());
    ASSERT_EQ(player.render(again.data(), frames), frames);
    EXPECT_EQ(first, again);
}
