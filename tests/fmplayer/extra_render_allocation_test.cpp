// Rendering the extra tracks allocates nothing, frame by frame, while samples and synthesizer
// notes start, play and end. This program counts every allocation made through the global
// operator new.
#include <gtest/gtest.h>

#include <filesystem>
#include <string_view>
#include <vector>

#include "fmplayer/extra_track_player.h"
#include "fmplayer/fm_player_impl.h"
#include "fmplayer/vestra_fm_player.h"
#include "song/song_image.h"
#include "tests/fmplayer/pcm_test_files.h"
#include "tests/support/allocation_counter.h"
#include "tests/support/song_builder.h"

using namespace song;
using namespace fmplayer;

namespace {

TEST(ExtraTrackRender, AllocatesNothingPerFrame) {
    const std::filesystem::path folder = pcm_test::fresh_folder("extra_render_allocation");
    // A short sample, so that voices end while the test renders.
    pcm_test::write_bytes(
        folder / "blip.wav",
        pcm_test::wav_file(std::vector<int16_t>(300, 8000), pcm_test::WavFormat{1, 1, 22050, 16}));
    song_builder::FmSongBuilder b;
    // Track 0: sample notes; track 1: synthesizer notes. Both repeat once and end.
    // Low notes play the sample slowly, so that several voices overlap.
    std::vector<uint8_t> sampled = {26, 0, 8};
    for (char c : std::string_view("blip.wav")) sampled.push_back(static_cast<uint8_t>(c));
    for (uint8_t c : {2, 0, 0, 0, 0x25, 1, 0, 0x27, 1, 24, 0x29, 1, 0, 0x2B, 1})
        sampled.push_back(c);
    b.add_extra_track(0, sampled);
    b.add_extra_track(1, {0, 0x45, 2, 0, 0x48, 2, 1, 0, 2, 0, 0x4A, 2});
    const song_builder::Bytes bytes = b.build();
    SongImage image;
    ASSERT_TRUE(image.load(bytes.data(), static_cast<uint32_t>(bytes.size()), SongKind::Fpy));
    auto player = ExtraTrackPlayer::setup(image, 44100, u"", pcm_test::u16(folder));
    ASSERT_NE(player, nullptr);

    long during_render = 0;
    size_t most_voices = 0;
    for (int tick = 0; tick < 40; ++tick) {
        player->tick();  // starting notes may allocate: that is not per frame
        most_voices = std::max(most_voices, player->voices().size());
        const long before = test_support::allocations_so_far();
        for (int f = 0; f < 460; ++f) {
            double left = 0, right = 0;
            player->render_frame(left, right);
        }
        during_render += test_support::allocations_so_far() - before;
    }
    EXPECT_GE(most_voices, 2u);
    EXPECT_TRUE(player->voices().empty());
    EXPECT_TRUE(player->done());
    EXPECT_EQ(during_render, 0);
}

// Once the song is open, ticks allocate nothing for samples either: load commands take what
// the length measurement decoded, and sample notes beyond the voice cap reuse the voices'
// room. (Synthesizer notes are left out: the synthesizer's own note starts are its business.)
TEST(ExtraTrackRender, SongPlaybackWithSampleLoadsAndNotesAllocatesNothing) {
    const std::filesystem::path folder = pcm_test::fresh_folder("extra_playback_allocation");
    pcm_test::write_bytes(folder / "long.wav",
                          pcm_test::wav_file(std::vector<int16_t>(40000, 8000),
                                             pcm_test::WavFormat{1, 1, 22050, 16}));
    song_builder::FmSongBuilder b;
    // 100 passes of: load the sample, play it for a tick.
    std::vector<uint8_t> track = {2, 0, 0, 13, 100, 0};
    const uint32_t body =
        song_builder::stored_address(static_cast<uint32_t>(b.block().size() + track.size()));
    track.insert(track.end(), {26, 0, 8});
    for (char c : std::string_view("long.wav")) track.push_back(static_cast<uint8_t>(c));
    track.insert(track.end(), {0, 0x40, 1, 14, static_cast<uint8_t>(body & 0xFF),
                               static_cast<uint8_t>(body >> 8), 3, 0xF0, 0x00});
    b.add_extra_track(0, track);
    const song_builder::Bytes bytes = b.build();
    SongImage image;
    ASSERT_TRUE(image.load(bytes.data(), static_cast<uint32_t>(bytes.size()), SongKind::Fpy));
    VestraFmPlayer player;
    ASSERT_TRUE(player.open(image, 44100, u"", 2, pcm_test::u16(folder)));

    std::vector<int16_t> out(2 * 1024);
    size_t most_voices = 0;
    const long before = test_support::allocations_so_far();
    for (int block = 0; block < 60; ++block) {
        player.render(out.data(), 1024);
        most_voices = std::max(most_voices, player.impl()->extras->voices().size());
    }
    player.seek(20000);
    player.render(out.data(), 1024);
    const long during = test_support::allocations_so_far() - before;
    EXPECT_EQ(most_voices, ExtraTrackPlayer::kMaxPcmVoices);
    EXPECT_EQ(during, 0);
}

}  // namespace
