// Seeking: wherever a seek lands, forward or backward, near a kept moment or far from one,
// the frames that follow are the frames straight playback gives at that position.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/bench_fm_songs.h"
#include "fmplayer/fm_player_impl.h"
#include "fmplayer/vestra_fm_player.h"
#include "song/song_image.h"
#include "tests/fmplayer/pcm_test_files.h"
#include "tests/support/song_builder.h"

using namespace song;
using namespace fmplayer;

namespace {

using song_builder::Bytes;

Bytes harbor_lights() {
    std::ifstream in(QZ_TEST_HARBOR_LIGHTS, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Adds a track that plays `c` 30 times, then again from the start for ever.
void add_forever(song_builder::FmSongBuilder& b, int track, Bytes c, bool extra = false) {
    const uint32_t start = b.block().size();
    const uint32_t bar = song_builder::stored_address(start + 3);
    const uint32_t back = song_builder::stored_address(start);
    c.insert(c.begin(), {13, 30, 0});
    c.insert(c.end(), {14, static_cast<uint8_t>(bar), static_cast<uint8_t>(bar >> 8)});
    c.insert(c.end(), {3, static_cast<uint8_t>(back), static_cast<uint8_t>(back >> 8)});
    extra ? b.add_extra_track(track, c) : b.add_track(track, c);
}

// A bar played 30 times, then again from the start for ever, on every part the player
// keeps state for: FM on both ports with the LFO, an SSG tone, SSG noise with the hardware
// envelope and the rhythm; with `extras`, two extra tracks on the synthesizer as well.
Bytes busy_song(bool extras) {
    song_builder::FmSongBuilder b;
    b.extended();
    add_forever(b, 0, {2, 0x30, 0x09, 11, 0x10, 0,    22, 0x0B, 0, 21, 0x33,
                       0, 0,    0x45, 20, 0,    0x49, 28, 1,    0, 12});
    add_forever(b, 8, {2, 0x90, 0x09, 11, 0x14, 0, 0, 0x30, 70, 0, 0x37, 50});
    add_forever(b, 3, {4, 12, 0, 0, 0x52, 45, 0, 0x55, 33, 1, 0, 9});
    add_forever(b, 5, {8, 0x06, 0x08, 6, 0x07, 0xDB, 8, 0x0B, 0x40, 8, 0x0C, 0x01,
                       8, 0x0D, 0x0E, 4, 0x10, 0,    0, 0x40, 40,   0, 0x47, 41});
    add_forever(b, 6,
                {8, 0x10, 0x09, 10, 0, 24, 8, 0x10, 0x12, 10, 0, 24, 8, 0x10, 0x24, 10, 0, 47});
    if (extras) {
        add_forever(b, 0, {2, 0, 0, 0, 0x3C, 30, 0, 0x40, 30}, true);
        add_forever(b, 1, {2, 40, 0, 0, 0x30, 55}, true);
    }
    return b.build();
}

// A folder with the samples extra_tracks_song plays.
std::u16string sample_folder() {
    const std::filesystem::path folder = pcm_test::fresh_folder("fm_seek_samples");
    std::vector<int16_t> ring(30000);
    for (size_t i = 0; i < ring.size(); ++i) {
        ring[i] = static_cast<int16_t>((i * 7919 % 2001) * (30000 - i) / 4000 - 7000);
    }
    pcm_test::write_bytes(folder / "ring.wav", pcm_test::wav_file(ring, {1, 1, 22050, 16}));
    return pcm_test::u16(folder);
}

// Only FM tracks' worth of chip, and extra tracks of every kind the synthesizer and the
// sampler play: voices with and without feedback, with the amplitude LFO, one with a long
// release whose short notes ring on over many seek targets, a pitch bend, and two tracks
// playing a sample at two pitches (voices overlapping and ending inside skips).
Bytes extra_tracks_song() {
    song_builder::FmSongBuilder b;
    b.extended();
    add_forever(b, 0, {2, 0x30, 0x09, 11, 0x10, 0, 0, 0x45, 20, 0, 0x49, 28}, false);
    // Programs 0 and 101 feed operator 1 back, 8 and 123 do not; 101 and 123 use the LFO.
    add_forever(b, 0, {2, 0, 0, 0, 0x3C, 30, 0, 0x40, 30}, true);
    add_forever(b, 1, {2, 8, 0, 0, 0x30, 55, 0, 0x33, 13}, true);
    add_forever(b, 2, {2, 123, 0, 0, 0x48, 17, 0, 0x4A, 40}, true);
    add_forever(b, 3, {2, 101, 0, 0, 0x51, 3, 0, 0x54, 2, 0, 0x56, 90}, true);
    // The detune bends the note and the release of the one before.
    add_forever(b, 4, {2, 40, 0, 0, 0x3A, 25, 18, 0x00, 0x90, 0, 0x3A, 25, 18, 0x00, 0x80}, true);
    const Bytes load = {26, 100, 8, 'r', 'i', 'n', 'g', '.', 'w', 'a', 'v', 2, 100, 0};
    Bytes sampled = load;
    sampled.insert(sampled.end(), {0, 0x3C, 40, 0, 0x48, 25});
    add_forever(b, 5, sampled, true);
    sampled = load;
    sampled.insert(sampled.end(), {0, 0x30, 70, 1, 0, 11});
    add_forever(b, 6, sampled, true);
    return b.build();
}

struct Opened {
    SongImage image;
    VestraFmPlayer player;
    Opened(const Bytes& bytes, uint32_t mode, uint32_t rate, std::u16string samples = {}) {
        const std::u16string folder(QZ_TEST_PLUGIN_DIR_U16);
        EXPECT_TRUE(image.load(bytes.data(), static_cast<uint32_t>(bytes.size()), SongKind::Fpy));
        EXPECT_TRUE(player.open(image, rate, folder, mode, samples.empty() ? folder : samples));
    }
    std::vector<int16_t> render(uint64_t frames) {
        std::vector<int16_t> out(2 * frames);
        for (uint64_t done = 0; done < frames;) {
            const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(frames - done, 3001));
            EXPECT_EQ(player.render(out.data() + 2 * done, n), n);
            done += n;
        }
        return out;
    }
};

TEST(FmSeek, EveryTargetPlaysOnAsStraightPlaybackDoes) {
    struct Case {
        const char* name;
        Bytes song;
        uint32_t mode;
        uint32_t rate;
        bool keeps_moments;
    };
    const std::u16string samples = sample_folder();
    const Case cases[] = {
        {"example song", harbor_lights(), 2, 44100, true},
        {"busy song, full chip", busy_song(false), 2, 48000, true},
        {"busy song, OPN", busy_song(false), 1, 44100, true},
        {"busy song, beeper", busy_song(false), 0, 22050, true},
        {"busy song with extra tracks", busy_song(true), 2, 44100, false},
        {"extra tracks of every kind", extra_tracks_song(), 2, 44100, false},
        {"extra tracks of every kind, OPN", extra_tracks_song(), 1, 48000, false},
        // Songs that stress one thing on every tick.
        {"tempo every tick", bench_songs::tempo_every_tick_song(), 2, 44100, true},
        {"keys every tick", bench_songs::keys_every_tick_song(), 2, 44100, true},
        {"every register every tick", bench_songs::registers_every_tick_song(), 2, 44100, true},
        {"every register every tick, OPN", bench_songs::registers_every_tick_song(), 1, 32000,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t r = c.rate;
        const uint64_t straight_frames = 16 * uint64_t{r};
        const std::vector<int16_t> straight =
            Opened(c.song, c.mode, r, samples).render(straight_frames);

        Opened s(c.song, c.mode, r, samples);
        ASSERT_GT(s.player.length(), straight_frames);
        // Forward from the start, backward to near the start, forward past kept moments,
        // the same place twice, back to 0, back between moments, and near the end.
        const uint64_t targets[] = {9 * r, 2 * r + 17, 14 * r,       14 * r,
                                    0,     7 * r + 5,  15 * r + 331, 4 * r};
        const uint64_t listen = r / 4;
        for (uint64_t target : targets) {
            SCOPED_TRACE(target);
            ASSERT_EQ(s.player.seek(target), target);
            const std::vector<int16_t> heard = s.render(std::min(listen, straight_frames - target));
            const std::vector<int16_t> expected(straight.begin() + 2 * target,
                                                straight.begin() + 2 * target + heard.size());
            ASSERT_EQ(heard, expected);
        }
        const PlayerMoment* moment = s.player.impl()->seek_points.latest_at_or_before(7 * r);
        if (c.keeps_moments) {
            ASSERT_NE(moment, nullptr);
            EXPECT_GE(moment->position, 5 * r);
        } else {
            EXPECT_EQ(moment, nullptr);
        }
    }
}

TEST(FmSeek, MomentsStayWithinTheirBound) {
    // Even the longest song (200000 ticks at the slowest tempo) keeps at most 128.
    Opened s(busy_song(false), 2, 44100);
    const SeekPoints& points = s.player.impl()->seek_points;
    EXPECT_LE(points.capacity(), SeekPoints::kMaxMoments);
    EXPECT_EQ(points.interval(), 5 * 44100u);
    EXPECT_LT(points.bytes(), 1u << 20);
}

}  // namespace
