// The MIDI song player: the loop window, the length, the end of songs without a loop,
// the port rule and seeking.
#include "midiplayer/midi_song_player.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "song/song_image.h"
#include "tests/sequencer/smf_bytes.h"
#include "tests/support/busy_midi_song.h"
#include "tests/support/looping_midi_song.h"
#include "tests/support/song_builder.h"

using namespace song;
using namespace sequencer;

namespace midiplayer {
namespace {

using smf_test::Bytes;

constexpr uint32_t kRate = 8000;
// Standard MIDI Files below use 48 ticks per quarter note at the default 120 beats per
// minute: 96 ticks per second.
constexpr uint16_t kDivision = 48;
constexpr uint32_t kTicksPerSecond = 96;

// Players are large and never copied: each test holds its own on the heap. No voice bank
// is read: every program plays the built-in voice.
using PlayerPtr = std::unique_ptr<MidiSongPlayer>;

PlayerPtr new_player() {
    return std::make_unique<MidiSongPlayer>();
}

// A player playing a Standard MIDI File given directly.
PlayerPtr player_for_file(const Bytes& smf) {
    PlayerPtr p = new_player();
    EXPECT_TRUE(p->open_smf(smf.data(), static_cast<uint32_t>(smf.size()), kRate, u""));
    return p;
}

// Opens a MIDI song (.mpy) as the decoder does: converted with the default midimode.
bool open_song(MidiSongPlayer& p, song::SongImage& image, const Bytes& song) {
    if (!image.load(song.data(), static_cast<uint32_t>(song.size()), SongKind::Mpy)) return false;
    song::PlayerSetup setup;
    setup.output_rate = kRate;
    return p.open(image, setup);
}

void append_vlq(Bytes& out, uint32_t value) {
    uint8_t groups[5];
    int n = 0;
    do {
        groups[n++] = value & 0x7F;
        value >>= 7;
    } while (value != 0);
    while (n > 1) out.push_back(groups[--n] | 0x80);
    out.push_back(groups[0]);
}

struct TimedEvent {
    uint32_t tick;
    Bytes bytes;
};

// A track body from events at absolute ticks (in order), closed by End of Track.
Bytes track_body(const std::vector<TimedEvent>& events) {
    Bytes body;
    uint32_t last = 0;
    for (const TimedEvent& e : events) {
        append_vlq(body, e.tick - last);
        last = e.tick;
        smf_test::append(body, e.bytes);
    }
    smf_test::append(body, smf_test::kEndOfTrack);
    return body;
}

Bytes marker(const std::string& text) {
    Bytes out{0xFF, 0x06, static_cast<uint8_t>(text.size())};
    for (const char ch : text) out.push_back(static_cast<uint8_t>(ch));
    return out;
}

Bytes one_track_file(const std::vector<TimedEvent>& events) {
    return smf_test::file(kDivision, {track_body(events)});
}

std::vector<int16_t> render(MidiSongPlayer& p, uint32_t frames, uint32_t* produced = nullptr) {
    std::vector<int16_t> out(2 * static_cast<size_t>(frames), 0);
    const uint32_t got = p.render(out.data(), frames);
    if (produced != nullptr) *produced = got;
    out.resize(2 * static_cast<size_t>(got));
    return out;
}

int peak(const std::vector<int16_t>& samples, size_t first = 0, size_t last = SIZE_MAX) {
    int p = 0;
    for (size_t i = first; i < samples.size() && i < last; ++i)
        p = std::max(p, std::abs(samples[i]));
    return p;
}

TEST(MidiSongPlayer, LoopsFromOneSecondToThreeSeconds) {
    PlayerPtr d = new_player();
    SongImage image;
    ASSERT_TRUE(open_song(*d, image, song_builder::looping_midi_song()));
    EXPECT_NEAR(d->loop_start_seconds(), 1.0, 1e-9);
    EXPECT_NEAR(d->loop_end_seconds(), 3.0, 1e-9);
    EXPECT_EQ(d->length_100ns(), 30'000'000u);
    EXPECT_EQ(d->output_rate(), kRate);
    EXPECT_EQ(d->length(), 3u * kRate);

    // The rest is silent and the note sounds once the loop starts.
    const std::vector<int16_t> first = render(*d, 3 * kRate);
    EXPECT_EQ(peak(first, 0, 2 * kRate), 0);
    EXPECT_GT(peak(first, 2 * kRate), 1000);

    // At the loop end frame playing goes on at frame R: that frame is the next one played.
    EXPECT_EQ(d->position(), 3u * kRate);
    uint32_t produced = 0;
    render(*d, 1, &produced);
    EXPECT_EQ(produced, 1u);
    EXPECT_EQ(d->position(), kRate + 1u);

    // One long request crosses the loop end inside and never ends the song.
    const std::vector<int16_t> long_run = render(*d, 5 * kRate, &produced);
    EXPECT_EQ(produced, 5u * kRate);
    EXPECT_GT(peak(long_run, 2 * 4 * kRate), 1000);

    EXPECT_EQ(d->seek(34 * kRate / 10), 14u * kRate / 10);
    EXPECT_EQ(d->position(), 14u * kRate / 10);
    EXPECT_EQ(d->seek(kRate / 2), kRate / 2);
}

// Events take effect at the frame where they fall, not at the start of the block that holds
// them: the sound does not depend on how much the host asks for at a time.
TEST(MidiSongPlayer, SoundDoesNotDependOnRequestSizes) {
    const Bytes song = song_builder::looping_midi_song();
    std::vector<int16_t> reference;
    for (const uint32_t request : {5 * kRate, 8192u, 1000u, 441u}) {
        SCOPED_TRACE(request);
        PlayerPtr d = new_player();
        SongImage image;
        ASSERT_TRUE(open_song(*d, image, song));
        std::vector<int16_t> all;
        while (all.size() < 2 * 5 * kRate) {
            const uint32_t want = std::min<uint32_t>(request, 5 * kRate - all.size() / 2);
            const std::vector<int16_t> part = render(*d, want);
            all.insert(all.end(), part.begin(), part.end());
        }
        if (reference.empty()) {
            reference = all;
            // Silent until the note at 1 s, sounding from there on.
            EXPECT_EQ(peak(all, 0, 2 * kRate), 0);
            EXPECT_GT(peak(all, 2 * kRate, 2 * kRate + 200), 0);
        } else {
            EXPECT_EQ(all, reference);
        }
    }
}

// The loop from 1 s to 3 s lasts two seconds whether it is played through or sought into:
// every pass plays the same frames, and a seek past the loop end lands where playing on
// would have been.
TEST(MidiSongPlayer, LoopPeriodIsTheSameForPlayingAndSeeking) {
    // A short note in the loop, over well before the loop end.
    const Bytes smf = one_track_file({{kTicksPerSecond, marker("loopStart")},
                                      {kTicksPerSecond * 3 / 2, {0x90, 60, 127}},
                                      {kTicksPerSecond * 3 / 2 + 10, {0x80, 60, 0}},
                                      {3 * kTicksPerSecond, marker("loopEnd")}});
    PlayerPtr played = player_for_file(smf);
    const uint64_t start = played->loop_window().start_frame;
    const uint64_t period = played->loop_window().end_frame - start;
    ASSERT_EQ(period, 2u * kRate);
    const std::vector<int16_t> all = render(*played, static_cast<uint32_t>(start + 3 * period));
    EXPECT_GT(peak(all), 1000);
    for (int pass = 1; pass < 3; ++pass) {
        SCOPED_TRACE(pass);
        const auto first = all.begin() + static_cast<ptrdiff_t>(2 * start);
        const auto again = first + static_cast<ptrdiff_t>(2 * pass * period);
        EXPECT_TRUE(std::equal(first, first + static_cast<ptrdiff_t>(2 * period), again));
    }

    PlayerPtr sought = player_for_file(smf);
    const uint64_t target = start + 2 * period + kRate * 4 / 10;  // silent there
    EXPECT_EQ(sought->seek(target), start + kRate * 4 / 10);
    const std::vector<int16_t> after = render(*sought, kRate);
    EXPECT_TRUE(
        std::equal(after.begin(), after.end(), all.begin() + static_cast<ptrdiff_t>(2 * target)));
}

TEST(MidiSongPlayer, MarkersFormAWindowOnlyInOrder) {
    const struct Case {
        const char* what;
        std::optional<uint32_t> start_tick, end_tick;
        bool window;
        uint64_t length_frames;
    } cases[] = {
        {"1 s to 3 s", 96, 288, true, 3 * kRate},
        {"loopEnd without loopStart", std::nullopt, 288, false, 5 * kRate},
        {"loopEnd before loopStart", 288, 96, false, 5 * kRate},
        {"loopEnd at loopStart", 96, 96, false, 5 * kRate},
        {"no markers", std::nullopt, std::nullopt, false, 5 * kRate},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<TimedEvent> events;
        // Markers in time order, then a last event at 5 s.
        if (c.start_tick && (!c.end_tick || *c.start_tick <= *c.end_tick)) {
            events.push_back({*c.start_tick, marker("loopStart")});
        }
        if (c.end_tick) events.push_back({*c.end_tick, marker("loopEnd")});
        if (c.start_tick && c.end_tick && *c.start_tick > *c.end_tick) {
            events.push_back({*c.start_tick, marker("loopStart")});
        }
        events.push_back({5 * kTicksPerSecond, {0xB0, 0x07, 100}});
        PlayerPtr d = player_for_file(one_track_file(events));
        EXPECT_EQ(d->loop_window().in_use, c.window);
        EXPECT_EQ(d->length(), c.length_frames);
        // Without a window a target past the end is not folded back.
        if (!c.window) {
            EXPECT_EQ(d->seek(7 * kRate), 7u * kRate);
        }
    }
}

TEST(MidiSongPlayer, QuietSongEndsHalfASecondAfterItsEvents) {
    PlayerPtr d = player_for_file(one_track_file({{0, {0xB0, 0x07, 100}}}));
    uint32_t produced = 0;
    render(*d, kRate, &produced);
    EXPECT_EQ(produced, kRate / 2);
    render(*d, kRate, &produced);
    EXPECT_EQ(produced, 0u);
    // A seek brings it back to playing.
    EXPECT_EQ(d->seek(0), 0u);
    render(*d, kRate, &produced);
    EXPECT_EQ(produced, kRate / 2);
}

TEST(MidiSongPlayer, LoudSongEndsFiveSecondsAfterItsEvents) {
    // A note that is never released, and the last event right after it.
    PlayerPtr d = player_for_file(one_track_file({{0, {0x90, 60, 127}}, {1, {0xB0, 1, 0}}}));
    uint64_t total = 0;
    int loudest = 0;
    for (int i = 0; i < 7; ++i) {
        uint32_t produced = 0;
        loudest = std::max(loudest, peak(render(*d, kRate, &produced)));
        total += produced;
    }
    EXPECT_GT(loudest, 1000);
    EXPECT_EQ(total, 5u * kRate);
}

TEST(MidiSongPlayer, PortsBeyondTheFourthPlayOnPortZero) {
    // Port p's track selects program 10 + p on channel p; port 5 also sets the GS master
    // volume to 0x20.
    const Bytes master_volume{0xF0, 0x0A, 0x41, 0x10, 0x42, 0x12,
                              0x40, 0x00, 0x04, 0x20, 0x1C, 0xF7};
    Bytes smf = smf_test::header(1, 7, kDivision);
    for (uint8_t port = 0; port < 7; ++port) {
        std::vector<TimedEvent> events{
            {0, {0xFF, 0x21, 0x01, port}},
            {0, {static_cast<uint8_t>(0xC0 | port), static_cast<uint8_t>(10 + port)}}};
        if (port == 5) events.push_back({0, master_volume});
        smf_test::append(smf, smf_test::track(track_body(events)));
    }
    PlayerPtr d = player_for_file(smf);
    const MidiPorts& ports = d->ports();
    ASSERT_EQ(ports.count(), 4);
    render(*d, 64);

    for (int32_t port = 0; port < 4; ++port) {
        EXPECT_EQ(ports.synthesizer(port)->channel(port).program() & 0x7F, 10 + port) << port;
    }
    for (int32_t channel = 4; channel < 7; ++channel) {
        EXPECT_EQ(ports.synthesizer(0)->channel(channel).program() & 0x7F, 10 + channel) << channel;
        EXPECT_EQ(ports.synthesizer(1)->channel(channel).program() & 0x7F, 0) << channel;
    }
    EXPECT_EQ(ports.synthesizer(0)->master_volume(), 0x20 << 7);
    EXPECT_EQ(ports.synthesizer(1)->master_volume(), 16383);
    EXPECT_EQ(ports.synthesizer(4), nullptr);

    // The callbacks take any port number: out-of-range ones go to port 0.
    d->ports().on_short_message(0xFFFFFFFFu, 0x0040C3u);
    EXPECT_EQ(ports.synthesizer(0)->channel(3).program() & 0x7F, 0x40);
}

TEST(MidiSongPlayer, SeekSkipsNotesButKeepsTheSetUp) {
    // Program 40 and volume 80 at the start, a note held from the start, another
    // controller after a second.
    const Bytes smf = one_track_file({{0, {0xC0, 40}},
                                      {0, {0xB0, 0x07, 80}},
                                      {0, {0x90, 60, 127}},
                                      {kTicksPerSecond, {0xB0, 0x0A, 20}},
                                      {4 * kTicksPerSecond, {0xB0, 0x01, 0}}});
    PlayerPtr played = player_for_file(smf);
    const std::vector<int16_t> straight = render(*played, 2 * kRate);
    EXPECT_GT(peak(straight), 1000);

    PlayerPtr sought = player_for_file(smf);
    EXPECT_EQ(sought->seek(2 * kRate), 2u * kRate);
    const fmsynth::MidiChannel& expected = played->ports().synthesizer(0)->channel(0);
    const fmsynth::MidiChannel& got = sought->ports().synthesizer(0)->channel(0);
    EXPECT_EQ(got.program() & 0x7F, 40);
    EXPECT_EQ(got.program(), expected.program());
    EXPECT_EQ(got.volume(), expected.volume());
    EXPECT_EQ(got.pan(), expected.pan());
    // The note started before the target does not sound after the seek.
    EXPECT_EQ(peak(render(*sought, kRate)), 0);
}

// Each player owns its converted file, its conversion storage and its synthesizers:
// opening and playing another song in between changes nothing in the first one's sound.
TEST(MidiSongPlayer, PlayersPlaySideBySide) {
    const Bytes busy = song_builder::busy_midi_song();
    const Bytes loop = song_builder::looping_midi_song();
    auto render_alone = [](const Bytes& song) {
        PlayerPtr d = new_player();
        SongImage image;
        EXPECT_TRUE(open_song(*d, image, song));
        std::vector<int16_t> all = render(*d, 2 * kRate);
        const std::vector<int16_t> more = render(*d, 2 * kRate);
        all.insert(all.end(), more.begin(), more.end());
        return all;
    };
    const std::vector<int16_t> busy_alone = render_alone(busy);
    const std::vector<int16_t> loop_alone = render_alone(loop);

    PlayerPtr a = new_player();
    SongImage a_image;
    ASSERT_TRUE(open_song(*a, a_image, busy));
    std::vector<int16_t> a_out = render(*a, 2 * kRate);
    PlayerPtr b = new_player();
    SongImage b_image;
    ASSERT_TRUE(open_song(*b, b_image, loop));
    std::vector<int16_t> b_out = render(*b, 2 * kRate);
    const std::vector<int16_t> a_more = render(*a, 2 * kRate);
    const std::vector<int16_t> b_more = render(*b, 2 * kRate);
    a_out.insert(a_out.end(), a_more.begin(), a_more.end());
    b_out.insert(b_out.end(), b_more.begin(), b_more.end());
    EXPECT_EQ(a_out, busy_alone);
    EXPECT_EQ(b_out, loop_alone);
}

TEST(MidiSongPlayer, AFileTheSequencerRefusesLeavesNothingToPlay) {
    const Bytes good = one_track_file({{0, {0x90, 60, 127}}});
    const struct {
        const char* what;
        Bytes bytes;
    } cases[] = {
        {"not a MIDI file", Bytes{'R', 'I', 'F', 'F', 0, 0, 0, 0}},
        {"cut inside its header", Bytes(good.begin(), good.begin() + 10)},
        {"larger than the MIDI file buffer", Bytes(MidiSongPlayer::kMidiFileCapacity + 1, 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PlayerPtr d = new_player();
        EXPECT_FALSE(
            d->open_smf(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()), kRate, u""));
        uint32_t produced = 1;
        render(*d, 256, &produced);
        EXPECT_EQ(produced, 0u);
    }
}

TEST(MidiSongPlayer, HugeSequencerTimesGiveABoundedLength) {
    // The slowest tempo the file format allows and a last event very far away.
    const Bytes smf =
        one_track_file({{0, {0xFF, 0x51, 0x03, 0xFF, 0xFF, 0xFF}}, {0x0FFFFFFF, {0xB0, 1, 0}}});
    PlayerPtr d = new_player();
    ASSERT_TRUE(d->open_smf(smf.data(), static_cast<uint32_t>(smf.size()), 192000, u""));
    const auto max_100ns = static_cast<uint64_t>(MidiSongPlayer::kMaxSongSeconds * 1e7);
    EXPECT_EQ(d->length_100ns(), max_100ns);
    EXPECT_EQ(d->length(), 192000u * max_100ns / 10'000'000u);
}

}  // namespace
}  // namespace midiplayer
