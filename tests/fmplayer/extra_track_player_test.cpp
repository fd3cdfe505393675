// The extra-track player: its commands and the MIDI messages they send, external samples
// played as PCM voices, how tracks end, and the song length they extend.
#include "fmplayer/extra_track_player.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <optional>
#include <ostream>
#include <set>

#include "tests/fmplayer/fm_test_song.h"
#include "tests/fmplayer/pcm_test_files.h"

using namespace song;
using namespace fmplayer;

using namespace fm_test;

namespace fmplayer {
// Lets gtest print a message when a comparison fails. It sits in the message's own namespace so
// that argument-dependent lookup finds it from inside gtest.
inline std::ostream& operator<<(std::ostream& os, const ExtraMidiMessage& m) {
    // The bytes are widened to int because a stream would print them as characters. std::dec at
    // the end undoes std::hex, which would otherwise stay set on gtest's stream.
    return os << std::hex << "{" << int{m.status} << " " << int{m.data1} << " " << int{m.data2}
              << "}" << std::dec;
}
}  // namespace fmplayer

namespace {

using Messages = std::vector<ExtraMidiMessage>;
using Commands = std::vector<uint8_t>;

// An FM song without FM tracks whose extra tracks are played by a player of their own;
// fm_tick_period stands for the FM player's tempo, which the extra tracks may set.
struct ExtraSong {
    SongImage image;
    // Starts at a value no test here sets, so a changed period shows that a tempo command got
    // through.
    uint32_t fm_tick_period = 13000;
    std::unique_ptr<ExtraTrackPlayer> player;
    // The player keeps a pointer to this member, so an ExtraSong has to stay at the address where
    // it was constructed.
    Messages log;

    // Uses EXPECT rather than ASSERT because a fatal assertion returns from the function, which a
    // constructor does not allow. The player stays null when the song has no usable extra track;
    // tick and run_to_end need it to be set.
    explicit ExtraSong(const Bytes& bytes, std::u16string_view sample_folder = u"") {
        EXPECT_TRUE(image.load(bytes.data(), static_cast<uint32_t>(bytes.size()), SongKind::Fpy));
        player = ExtraTrackPlayer::setup(image, 44100, u"", sample_folder);
        if (player) player->message_log = &log;
    }
    // Clears the log first, so the result holds just the messages of these n ticks, in the order
    // sent. The copy returned stays valid when the next call clears the log again. If several
    // ticks report a tempo, the last one is kept; a tick that reports none leaves fm_tick_period
    // alone.
    Messages tick(int n = 1) {
        log.clear();
        for (int i = 0; i < n; ++i) {
            if (const std::optional<uint32_t> period = player->tick()) fm_tick_period = *period;
        }
        return log;
    }
    // Ticks until the player is done; returns the note-ons sent.
    Messages run_to_end(int tick_limit = 10000) {
        Messages note_ons;
        // The limit keeps a track that never ends from hanging the test, so callers that care
        // check done() afterwards.
        for (int i = 0; i < tick_limit && !player->done(); ++i) {
            for (const ExtraMidiMessage& m : tick()) {
                // The high four bits are the kind of message and the low four the channel, so the
                // mask accepts note-ons of any track.
                if ((m.status & 0xF0) == 0x90) note_ons.push_back(m);
            }
        }
        return note_ons;
    }
};

// The index is also the MIDI channel of the track's messages: track 3 sends note-ons as 0x93. Jump
// and loop targets inside the commands are addresses in the song, so a caller must work them out
// beforehand from the block size of an empty builder.
Bytes song_with_extra_track(int index, const Commands& commands) {
    FmSongBuilder b;
    b.add_extra_track(index, commands);
    return b.build();
}

Commands concat(std::initializer_list<Commands> parts) {
    Commands out;
    for (const Commands& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Builds opcode 26, the slot, one length byte and the name's bytes without a terminator.
// "kick.wav" for slot 5 becomes 26, 5, 8 and then eight characters. The length has a single byte,
// so names must stay below 256 bytes.
Commands load_command(uint8_t slot, std::string_view name) {
    Commands c = {26, slot, static_cast<uint8_t>(name.size())};
    c.insert(c.end(), name.begin(), name.end());
    return c;
}

// Commands such as volume or pan take no time. Without a wait behind them the same tick would read
// on to the end of the track's data.
const Commands kHold = {10, 0, 50};  // wait 50 ticks: ends the tick without a message

}  // namespace

TEST(ExtraTrackPlayer, SetupNeedsAUsableExtraTrack) {
    SongImage image;
    const Bytes none = FmSongBuilder().build();
    ASSERT_TRUE(image.load(none.data(), static_cast<uint32_t>(none.size()), SongKind::Fpy));
    EXPECT_EQ(ExtraTrackPlayer::setup(image, 44100, u"", u""), nullptr);

    ExtraSong s(song_with_extra_track(3, {1, 0, 5}));
    ASSERT_NE(s.player, nullptr);
    // The count reaches up to the highest track in use, so a song whose only extra track has index
    // 3 still has four.
    EXPECT_EQ(s.player->track_count(), 4);
    EXPECT_FALSE(s.player->done());
}

// Controller 7 is volume and controller 10 is pan. Track 2 is the only one with commands, yet
// channels 0 and 1 below it are set up too, each with volume before pan.
TEST(ExtraTrackPlayer, ResetSetsVolumeAndCentrePanOnEveryChannelInUse) {
    ExtraSong s(song_with_extra_track(2, {1, 0, 5}));
    s.log.clear();
    // The log was attached after setup had returned, so an explicit reset is needed to see these
    // messages.
    s.player->reset();
    const Messages expected = {{0xB0, 7, 100}, {0xB0, 10, 64}, {0xB1, 7, 100},
                               {0xB1, 10, 64}, {0xB2, 7, 100}, {0xB2, 10, 64}};
    EXPECT_EQ(s.log, expected);
}

// Each case runs one tick and compares the complete list of messages, so an extra or reordered
// message fails as well. Track 3 is used so that a message sent on channel 0 by mistake would be
// noticed.
TEST(ExtraTrackPlayer, CommandsSendTheirMessagesOnTheTracksChannel) {
    struct Case {
        const char* what;
        Commands commands;
        Messages expected;
    };
    // A note byte holds the octave in its high half and the semitone in its low half: 0x45 gives
    // (4 + 1) * 12 + 5 = 65. The first note-off names note 0 because nothing was played before.
    // Pitch words are stored low byte first and shifted right by 2 to give the 14-bit bend: 0x9000
    // becomes 0x2400, sent as 0x00, 0x48. Detune adds its distance from 0x8000 divided by 16, so
    // 0x0000 gives 0x2000 - 0x800 = 0x1800, sent as 0x00, 0x30.
    const Case cases[] = {
        {"note 0x45 is MIDI note 65, after a note-off of the previous note",
         {0, 0x45, 5},
         {{0x83, 0, 0}, {0x93, 65, 100}}},
        {"note 0xA0 is limited to 127", {0, 0xA0, 5}, {{0x83, 0, 0}, {0x93, 127, 100}}},
        {"note 0x00 is 12", {0, 0x00, 5}, {{0x83, 0, 0}, {0x93, 12, 100}}},
        {"a tie has no note-off", {24, 0x3B, 5}, {{0x93, 59, 100}}},
        {"rest", {1, 0x45, 5}, {{0x83, 0, 0}}},
        {"program keeps seven bits", concat({{2, 0x85, 0}, kHold}), {{0xC3, 5, 0}}},
        {"volume 0x64", concat({{11, 0x64, 0}, kHold}), {{0xB3, 7, 100}}},
        {"volume keeps seven bits", concat({{11, 0xE4, 0}, kHold}), {{0xB3, 7, 100}}},
        {"pan 63 is the centre 64", concat({{25, 63, 0}, kHold}), {{0xB3, 10, 64}}},
        {"pan 0", concat({{25, 0, 0}, kHold}), {{0xB3, 10, 0}}},
        {"pan 126 is 127", concat({{25, 126, 0}, kHold}), {{0xB3, 10, 127}}},
        {"pan above 126 is 127", concat({{25, 200, 0}, kHold}), {{0xB3, 10, 127}}},
        {"neutral pitch word is the centre bend",
         concat({{12, 0x00, 0x80}, kHold}),
         {{0xE3, 0x00, 0x40}}},
        {"detune of 16 raises the bend by 1, also for a later pitch word",
         concat({{18, 0x10, 0x80}, {12, 0x00, 0x80}, kHold}),
         {{0xE3, 0x01, 0x40}, {0xE3, 0x01, 0x40}}},
        {"pitch word 0x9000", concat({{12, 0x00, 0x90}, kHold}), {{0xE3, 0x00, 0x48}}},
        {"lowest pitch word", concat({{12, 0x00, 0x00}, kHold}), {{0xE3, 0x00, 0x00}}},
        {"highest pitch word", concat({{12, 0xFF, 0xFF}, kHold}), {{0xE3, 0x7F, 0x7F}}},
        {"lowest detune", concat({{18, 0x00, 0x00}, kHold}), {{0xE3, 0x00, 0x30}}},
        {"detune cannot push the bend past the top",
         concat({{12, 0xFF, 0xFF}, {18, 0xFF, 0xFF}, kHold}),
         {{0xE3, 0x7F, 0x7F}, {0xE3, 0x7F, 0x7F}}},
        {"commands without a MIDI meaning",
         concat({{4, 1, 2}, {5, 1, 2}, {17, 1, 2}, {19, 1, 2}, {23, 1, 2}, kHold}),
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new song for every case, since detune and the previous note carry over from one
        // command to later ones.
        ExtraSong s(song_with_extra_track(3, c.commands));
        EXPECT_EQ(s.tick(), c.expected);
    }
}

// The operand is stored low byte first: 0x64, 0x19 is 0x1964 = 6500. The second command in the
// same tick asks for a period of 0, which is ignored and does not replace the 6500.
TEST(ExtraTrackPlayer, TempoCommandSetsTheWholeSongsTickPeriod) {
    ExtraSong s(song_with_extra_track(0, concat({{9, 0x64, 0x19}, {9, 0, 0}, kHold})));
    s.tick();
    EXPECT_EQ(s.fm_tick_period, 6500u);
    // A tick without a tempo command leaves the tempo to the FM player.
    EXPECT_EQ(s.player->tick(), std::nullopt);
}

TEST(ExtraTrackPlayer, WaitsHoldTheTrackForTheirTicks) {
    // Note with wait 3, then a second note: the second starts on the fourth tick.
    ExtraSong s(song_with_extra_track(0, {0, 0x45, 3, 0, 0x47, 3}));
    // Two messages: the note-off that precedes every untied note, then the note-on.
    EXPECT_EQ(s.tick().size(), 2u);
    EXPECT_TRUE(s.tick().empty());
    EXPECT_TRUE(s.tick().empty());
    const Messages expected = {{0x80, 65, 0}, {0x90, 67, 100}};
    EXPECT_EQ(s.tick(), expected);
}

// Each case counts the note-ons sent until the track is done, which tells how often each part was
// played before the end was recognised.
TEST(ExtraTrackPlayer, HowTracksEnd) {
    FmSongBuilder b;
    // The builder b is used only to learn the address at which the first extra track of a fresh
    // song begins. The commands need that address before the real song is built.
    const uint32_t at = b.block().size();
    const uint32_t back = stored_address(at);
    struct Case {
        const char* what;
        Commands commands;
        size_t note_ons;
    };
    // The first backward jump is followed and the second ends the track, so its note sounds twice.
    // In the jumps to 0x00F0 and 0x10F0 a second note follows the jump and must not be heard. Loop
    // targets are at + 3, just behind the three bytes of the loop start; returning to the loop
    // start itself would set the counter anew on every pass.
    const Case cases[] = {
        {"two backward jumps: the looped part plays twice", {0, 0x45, 2, 3, lo(back), hi(back)}, 2},
        {"a jump to 0xF0", {0, 0x45, 2, 3, 0xF0, 0x00, 0, 0x47, 2}, 1},
        {"a jump to the stored end word", {0, 0x45, 2, 3, 0xF0, 0x10, 0, 0x47, 2}, 1},
        {"running off the data", {0, 0x45, 2}, 1},
        {"a counted loop of three passes, then the end",
         {13, 3, 0, 0, 0x45, 1, 14, lo(stored_address(at + 3)), hi(stored_address(at + 3)), 3, 0xF0,
          0x00},
         3},
        {"a loop end without a loop start does nothing", {14, 0, 0, 0, 0x45, 1}, 1},
        {"a loop counter of 0 passes once",
         {13, 0, 0, 0, 0x45, 1, 14, lo(stored_address(at + 3)), hi(stored_address(at + 3))},
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FmSongBuilder song;
        // Confirms that the track really begins at the address the jump operands were computed
        // from. Otherwise the cases would jump somewhere else.
        ASSERT_EQ(song.add_extra_track(0, c.commands), at);
        ExtraSong s(song.build());
        EXPECT_EQ(s.run_to_end().size(), c.note_ons);
        EXPECT_TRUE(s.player->done());
        EXPECT_FALSE(s.player->track(0).active);
        // An ended track must also have stopped sounding, not merely stopped reading commands.
        EXPECT_FALSE(s.player->sounding(0));
        // Reset starts the track again.
        s.player->reset();
        EXPECT_FALSE(s.player->done());
        EXPECT_TRUE(s.player->track(0).active);
    }
}

// Follows note-ons and note-offs the way a synthesizer would and expects nothing to be left over.
// A tie sends no note-off, so after it notes 65 and 67 are both held, and releasing only the
// latest one would leave 65 sounding.
TEST(ExtraTrackPlayer, EveryNoteIsReleasedWhenItsTrackEnds) {
    FmSongBuilder b;
    const uint32_t at = b.block().size();
    const uint32_t back = stored_address(at);
    // Note 0x45, then a tie to 0x47 that keeps 0x45 held: both must be let go at the end.
    struct Case {
        const char* what;
        Commands commands;
    };
    const Case cases[] = {
        {"the second backward jump", {0, 0x45, 2, 24, 0x47, 2, 3, lo(back), hi(back)}},
        {"a jump to 0xF0", {0, 0x45, 2, 24, 0x47, 2, 3, 0xF0, 0x00}},
        {"running off the data", {0, 0x45, 2, 24, 0x47, 2}},
        {"a rest, then the end", {0, 0x45, 2, 24, 0x47, 2, 1, 0, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FmSongBuilder song;
        ASSERT_EQ(song.add_extra_track(3, c.commands), at);
        ExtraSong s(song.build());
        // The notes now held, by MIDI number. The note-off for note 0 ahead of the first note
        // erases nothing, which does no harm here.
        std::set<uint8_t> held;
        Messages offs_at_end;
        for (int i = 0; i < 100 && !s.player->done(); ++i) {
            for (const ExtraMidiMessage& m : s.tick()) {
                ASSERT_EQ(m.status & 0x0F, 3);
                if ((m.status & 0xF0) == 0x90) held.insert(m.data1);
                if ((m.status & 0xF0) == 0x80) held.erase(m.data1);
            }
        }
        // Checked before the held notes, because the loop above also stops after 100 ticks with
        // the track still running.
        EXPECT_TRUE(s.player->done());
        EXPECT_TRUE(held.empty()) << held.size() << " notes still held after the track ended";
    }
}

TEST(ExtraTrackPlayer, ExtraTracksFallSilentAfterTheyEnd) {
    // An organ from the shipped voice bank holds its notes for as long as they are keyed;
    // an FM track resting in a loop keeps the song going after the extra track ended.
    FmSongBuilder b;
    // The address at which the FM track will begin, taken before it is added so that its jump can
    // lead back to its own rest.
    const uint32_t rest = b.block().size();
    b.add_track(0, {1, 0, 200, 3, lo(stored_address(rest)), hi(stored_address(rest))});
    // Program 19, a note of 20 ticks, a tied note of 20 ticks, then the jump that ends the track.
    // The tie keeps both notes keyed at the end, so both have to be released.
    b.add_extra_track(0, {2, 19, 0, 0, 0x45, 20, 24, 0x49, 20, 3, 0xF0, 0x00});
    const Bytes bytes = b.build();
    SongImage image;
    ASSERT_TRUE(image.load(bytes.data(), static_cast<uint32_t>(bytes.size()), SongKind::Fpy));
    VestraFmPlayer player;
    ASSERT_TRUE(player.open(image, 44100, QZ_TEST_EXAMPLES, 2, u""));
    // 40 ticks of notes, then the track ends; two seconds later nothing sounds.
    const uint64_t playing = frames_of_ticks(40);
    // The output is interleaved stereo, two values per frame: the 40 ticks of notes and then two
    // seconds at 44100 frames per second.
    std::vector<int16_t> buf(2 * (playing + 2 * 44100));
    player.render(buf.data(), static_cast<uint32_t>(buf.size() / 2));
    // Takes a range in frames and looks at both channels, hence the factor of 2. Samples are
    // widened to int before std::abs so that -32768 has a positive counterpart.
    auto peak = [&](uint64_t from, uint64_t to) {
        int peak = 0;
        for (uint64_t k = 2 * from; k < 2 * to; ++k) peak = std::max(peak, std::abs(int{buf[k]}));
        return peak;
    };
    // Shows that the notes were audible at all; without it, a song that plays nothing would pass
    // the check for silence.
    EXPECT_GT(peak(0, playing), 300);
    // Looks at the last tenth of a second only, which leaves the released notes nearly two seconds
    // to fade. The limit of 33 is about a thousandth of full scale.
    EXPECT_LT(peak(buf.size() / 2 - 4410, buf.size() / 2), 33)
        << "the extra track's notes still sound after it ended";
}

// The command limit is what lets tick() return for a track that contains no wait. The test also
// checks that the track continues exactly where the limit stopped it.
TEST(ExtraTrackPlayer, ATrackThatNeverYieldsEndsItsTickAfter4096Commands) {
    FmSongBuilder b;
    const uint32_t at = b.block().size();
    const uint8_t a_lo = lo(stored_address(at)), a_hi = hi(stored_address(at));
    // A loop that restarts itself: loop start, three volumes, loop end back to the start.
    // Commands run one after the other across ticks, 4096 in each, so the last volume of a
    // tick is the one at command 4096 * (tick + 1) - 1 or just before it.
    ExtraSong s(
        song_with_extra_track(0, {13, 2, 0, 11, 10, 0, 11, 100, 0, 11, 50, 0, 14, a_lo, a_hi}));
    // A 0 marks the loop start and the loop end, which send no message. The loop end leads back to
    // the loop start, which sets the counter to 2 again, so the counter never runs out.
    const uint8_t volume_at[5] = {0, 10, 100, 50, 0};  // by command number modulo 5
    for (uint64_t tick = 0; tick < 12; ++tick) {
        SCOPED_TRACE(tick);
        const Messages messages = s.tick();
        ASSERT_FALSE(messages.empty());
        // Steps back from the last command of the tick to the last one that sent a volume. In tick
        // 0 that is command 4095, a loop start, then 4094, a loop end, then 4093, which sets
        // volume 50.
        uint64_t last = 4096 * (tick + 1) - 1;
        while (volume_at[last % 5] == 0) --last;
        EXPECT_EQ(messages.back(), (ExtraMidiMessage{0xB0, 7, volume_at[last % 5]}));
        // The next tick goes on with command 4096 * (tick + 1).
        EXPECT_EQ(s.player->track(0).position, at + 3 * (4096 * (tick + 1) % 5));
    }
    EXPECT_FALSE(s.player->done());

    // A jump to itself is not a backward jump: the track spins and never ends.
    ExtraSong spin(song_with_extra_track(0, {3, a_lo, a_hi}));
    // Each tick comes back without a message, although the track executes nothing but its jump.
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(spin.tick().empty());
    EXPECT_FALSE(spin.player->done());
    EXPECT_TRUE(spin.player->track(0).active);
}

// The current program number doubles as the sample slot. If that slot holds samples, the note
// starts a PCM voice and no note-on goes out; if it is empty, the synthesizer gets the note.
TEST(ExtraTrackPlayer, ANoteOfASampledProgramPlaysTheSample) {
    const std::filesystem::path folder = pcm_test::fresh_folder("extra_track_samples");
    // Rate 11025: note 72 plays one octave up, at half a sample per output frame.
    const std::vector<int16_t> samples = {0, 16384, -16384, 8192};
    pcm_test::write_bytes(folder / "kick.wav",
                          pcm_test::wav_file(samples, pcm_test::WavFormat{1, 1, 11025, 16}));
    // The song stores the name as Shift JIS bytes while the file on disk has the Unicode name, so
    // the load works only if the name is converted first.
    const std::string shift_jis_name = "\x83\x68.wav";  // "ド.wav"
    pcm_test::write_bytes(folder / std::filesystem::path(u"\u30C9.wav"),
                          pcm_test::wav_file({100, 200}, pcm_test::WavFormat{1, 1, 44100, 16}));

    struct Case {
        const char* what;
        uint8_t program;
        bool plays_sample;
    };
    const Case cases[] = {
        {"slot 5 holds the sample", 5, true},
        {"slot 6 is empty: the note goes to the synthesizer", 6, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Note 0x50 is MIDI note 72, and its wait of 50 keeps the track from ending while the
        // voice is examined. Slot 7 is loaded but never played.
        const Commands commands = concat({load_command(5, "kick.wav"),
                                          load_command(7, shift_jis_name),
                                          {2, c.program, 0},
                                          {0, 0x50, 50}});
        ExtraSong s(song_with_extra_track(0, commands), pcm_test::u16(folder));
        const Messages messages = s.tick();
        ASSERT_TRUE(s.player->slot(5).holds_samples());
        EXPECT_EQ(s.player->slot(5).rate(), 11025u);
        ASSERT_TRUE(s.player->slot(7).holds_samples());
        EXPECT_EQ(s.player->slot(7).sample->samples, (std::vector<int16_t>{100, 200}));

        // Searches for the note-on instead of comparing the whole list, since the program command
        // sends a message of its own.
        const bool sent_note_on = std::find(messages.begin(), messages.end(),
                                            ExtraMidiMessage{0x90, 72, 100}) != messages.end();
        EXPECT_EQ(sent_note_on, !c.plays_sample);
        ASSERT_EQ(s.player->voices().size(), c.plays_sample ? 1u : 0u);
        if (!c.plays_sample) continue;

        const PcmVoice& v = s.player->voices()[0];
        // Note 60 plays a sample at its own rate, so 72 is twice as fast: 2 * 11025 / 44100 = 0.5
        // samples per frame.
        EXPECT_DOUBLE_EQ(v.step, 2.0 * 11025.0 / 44100.0);
        // The track has no pan command, so this is the centre that reset sets. The right side gets
        // q and the left side 1 - q, both scaled by 0.45.
        const double q = 64.0 / 127.0;  // pan operand 63
        EXPECT_DOUBLE_EQ(v.left_gain, (1 - q) * 0.45);
        EXPECT_DOUBLE_EQ(v.right_gain, q * 0.45);

        // Linear interpolation between neighbours; the last sample is held against itself.
        const double expected[] = {0, 8192, 16384, 0, -16384, -4096, 8192, 8192};
        // The position moves by 0.5 per frame. Position 0.5 lies between 0 and 16384 and gives
        // 8192; 2.5 lies between -16384 and 8192 and gives -4096. Position 3.5 has no right
        // neighbour, so 8192 is repeated. The eighth frame uses 3.5, and 4.0 is past the end.
        for (double e : expected) {
            double left = 0, right = 0;
            s.player->render_frame(left, right);
            EXPECT_NEAR(left, e / 32768.0 * v.left_gain, 1e-9);
            EXPECT_NEAR(right, e / 32768.0 * v.right_gain, 1e-9);
        }
        // The next frame finds the sample ended: nothing more, and the voice is gone.
        double left = 0, right = 0;
        s.player->render_frame(left, right);
        EXPECT_EQ(left, 0.0);
        EXPECT_TRUE(s.player->voices().empty());

        // Reset silences the voices but keeps the slots; the replayed load commands find
        // the files unchanged and reuse what was decoded.
        s.tick();
        s.player->reset();
        EXPECT_TRUE(s.player->voices().empty());
        EXPECT_TRUE(s.player->slot(5).holds_samples());
        s.tick();
        EXPECT_EQ(s.player->voices().size(), 1u);
        // Two files, each decoded once, although both load commands have been executed twice by
        // now.
        EXPECT_EQ(s.player->sample_loader().decode_count(), 2u);
    }
}

// The sample has 44100 frames and the oldest voice could reach no further than 1000 of them, so
// none ends by itself. Only the cap can remove voices here.
TEST(ExtraTrackPlayer, SamplesSoundingAtOnceAreCappedTheOldestStoppingFirst) {
    const std::filesystem::path folder = pcm_test::fresh_folder("extra_track_voice_cap");
    pcm_test::write_bytes(folder / "long.wav",
                          pcm_test::wav_file(std::vector<int16_t>(44100, 1000),
                                             pcm_test::WavFormat{1, 1, 44100, 16}));
    // Note 60 plays the sample at its own speed, one new voice on every tick, 100 times.
    FmSongBuilder b;
    const Commands head = concat({load_command(0, "long.wav"), {2, 0, 0, 13, 100, 0}});
    // The loop body begins right after the head, which ends with the loop start. Jumping there
    // repeats the note without loading the sample or setting the counter again.
    const uint32_t body = stored_address(b.block().size() + static_cast<uint32_t>(head.size()));
    b.add_extra_track(0, concat({head, {0, 0x40, 1, 14, lo(body), hi(body), 3, 0xF0, 0x00}}));
    ExtraSong s(b.build(), pcm_test::u16(folder));
    // Read before any note plays. The same capacity after 100 notes shows that the voice list did
    // not have to grow while playing.
    const size_t reserved = s.player->voices().capacity();
    constexpr int kFramesPerTick = 10;
    for (int tick = 0; tick < 100; ++tick) {
        s.tick();
        for (int f = 0; f < kFramesPerTick; ++f) {
            double left = 0, right = 0;
            s.player->render_frame(left, right);
        }
    }
    const std::vector<PcmVoice>& voices = s.player->voices();
    ASSERT_EQ(voices.size(), ExtraTrackPlayer::kMaxPcmVoices);
    EXPECT_EQ(voices.capacity(), reserved);
    // The voices left are those of the last 64 notes, oldest first.
    for (size_t k = 0; k < voices.size(); ++k) {
        // Each voice advances one sample per frame, 10 per tick. The newest, at the end of the
        // list, has played one tick and stands at 10; the first of 64 stands at 640.
        EXPECT_DOUBLE_EQ(voices[k].position, double((voices.size() - k) * kFramesPerTick)) << k;
    }
}

// Opening the song goes through its load commands once to find the length, and playback then uses
// those results, whether a file was found or not. A file changed or added later has no effect on
// the open song.
TEST(ExtraTrackPlayer, PlaybackTakesTheSamplesDecodedWhenTheSongWasMeasured) {
    const std::filesystem::path folder = pcm_test::fresh_folder("extra_track_prepared");
    pcm_test::write_bytes(folder / "a.wav", pcm_test::wav_file({1000, 2000}));
    FmSongBuilder b;
    b.add_extra_track(0, concat({load_command(0, "a.wav"),
                                 load_command(1, "missing.wav"),
                                 {2, 0, 0, 0, 0x40, 2, 3, 0xF0, 0x00}}));
    const Bytes bytes = b.build();
    SongImage image;
    ASSERT_TRUE(image.load(bytes.data(), static_cast<uint32_t>(bytes.size()), SongKind::Fpy));
    VestraFmPlayer player;
    ASSERT_TRUE(player.open(image, 44100, u"", 2, pcm_test::u16(folder)));
    const ExtraTrackPlayer& extras = *player.impl()->extras;
    const uint32_t decoded_at_open = extras.sample_loader().decode_count();
    // One, not two: the missing file leaves nothing to decode.
    EXPECT_EQ(decoded_at_open, 1u);

    // The files change while the song plays: playback and seeks go on with what was decoded.
    pcm_test::write_bytes(folder / "a.wav", pcm_test::wav_file({3000, 4000, 5000}));
    pcm_test::write_bytes(folder / "missing.wav", pcm_test::wav_file({6000, 7000}));
    std::vector<int16_t> buf(2 * 2000);
    // The second pass starts after a seek to the beginning, so the load commands are executed
    // again with the changed files in place.
    for (int pass = 0; pass < 2; ++pass) {
        player.render(buf.data(), 2000);
        ASSERT_TRUE(extras.slot(0).holds_samples());
        EXPECT_EQ(extras.slot(0).sample->samples, (std::vector<int16_t>{1000, 2000}));
        // The failed load is remembered as well: missing.wav exists by now, but its slot stays
        // empty.
        EXPECT_FALSE(extras.slot(1).holds_samples());
        player.seek(0);
    }
    EXPECT_EQ(extras.sample_loader().decode_count(), decoded_at_open);
}

// Checks both ends of the range and an operand above it. Pan 0 puts the full gain of 0.45 on the
// left, 126 puts it on the right, and 255 is treated like 126.
TEST(ExtraTrackPlayer, PanOfASampleFollowsThePanCommand) {
    const std::filesystem::path folder = pcm_test::fresh_folder("extra_track_pan");
    pcm_test::write_bytes(folder / "a.wav", pcm_test::wav_file({1000}));
    struct Case {
        uint8_t pan;
        double left, right;
    };
    const Case cases[] = {{0, 0.45, 0.0}, {126, 0.0, 0.45}, {255, 0.0, 0.45}};
    for (const Case& c : cases) {
        // The pan command has to come before the note here, because the test reads the gains of a
        // voice started in the same tick.
        const Commands commands = concat({load_command(0, "a.wav"), {25, c.pan, 0}, {0, 0x45, 5}});
        ExtraSong s(song_with_extra_track(1, commands), pcm_test::u16(folder));
        s.tick();
        ASSERT_EQ(s.player->voices().size(), 1u);
        EXPECT_DOUBLE_EQ(s.player->voices()[0].left_gain, c.left);
        EXPECT_DOUBLE_EQ(s.player->voices()[0].right_gain, c.right);
    }
}

// A load that fails must leave every slot empty and let the track go on to its end.
TEST(ExtraTrackPlayer, LoadCommandsThatLoadNothing) {
    const std::filesystem::path folder = pcm_test::fresh_folder("extra_track_bad_loads");
    std::filesystem::create_directory(folder / "drums.wav");
    // This file can be loaded, so the case with slot 128 fails because of its slot and not for
    // want of a file.
    pcm_test::write_bytes(folder / "a.wav", pcm_test::wav_file({1000}));
    struct Case {
        const char* what;
        Commands commands;
    };
    const Case cases[] = {
        {"a folder", concat({load_command(0, "drums.wav"), kHold})},
        {"a missing file", concat({load_command(0, "none.wav"), kHold})},
        {"a name in neither encoding", concat({load_command(0, "\xFF\xFE.wav"), kHold})},
        {"an empty name", concat({{26, 0, 0}, kHold})},
        {"slot 128", concat({load_command(128, "a.wav"), kHold})},
        {"a name running past the data", {26, 0, 200, 'a', '.', 'w', 'a', 'v'}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ExtraSong s(song_with_extra_track(0, c.commands), pcm_test::u16(folder));
        // The limit of 100 ticks is enough for the 50-tick wait that most cases end with.
        s.run_to_end(100);
        for (int slot = 0; slot < kPcmSlotCount; ++slot) {
            EXPECT_FALSE(s.player->slot(slot).holds_samples());
        }
    }
}

// The length is that of whichever group lasts longer. With an FM wait of 250 and an extra wait of
// 200 it is the larger of 252 and 202 ticks.
TEST(ExtraTrackPlayer, SongLengthCoversExtraTracksThatOutlastTheFmTracks) {
    struct Case {
        const char* what;
        int fm_wait;  // 0: no FM track
        uint8_t extra_wait;
        uint64_t ticks;
    };
    // An FM note of wait w ends its track on tick w + 1 and the song on tick w + 2; the
    // extra track likewise reports done on tick wait + 2.
    const Case cases[] = {
        {"only extra tracks", 0, 200, 202},
        {"FM tracks end first", 100, 200, 202},
        {"extra tracks end first", 250, 200, 252},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FmSongBuilder b;
        if (c.fm_wait > 0) {
            // The wait is a single byte, so the FM waits in the table have to stay at 255 or
            // below.
            b.add_track(0, {0, 0x45, static_cast<uint8_t>(c.fm_wait), 3, 0xF0, 0x10});
        }
        b.add_extra_track(0, {0, 0x45, c.extra_wait, 3, 0xF0, 0x00});
        TestSong s(b.build());
        EXPECT_EQ(s.player.length(), frames_of_ticks(c.ticks));
    }
}

// The player keeps two states apart: end says that the FM tracks are over, finished that the extra
// tracks are over too. This song has no FM track, so end comes early while the note of 200 ticks
// is still playing.
TEST(ExtraTrackPlayer, FmPlayerPlaysExtraTracksPastItsOwnEnd) {
    FmSongBuilder b;
    b.add_extra_track(0, {0, 0x45, 200, 3, 0xF0, 0x00});
    TestSong s(b.build());
    ASSERT_NE(s.impl().extras, nullptr);
    // 150 ticks in the FM tracks have long ended, and the synthesizer's note sounds.
    std::vector<int16_t> buf(2 * frames_of_ticks(150));
    EXPECT_EQ(s.player.render(buf.data(), static_cast<uint32_t>(buf.size() / 2)), buf.size() / 2);
    EXPECT_TRUE(s.impl().end);
    EXPECT_FALSE(s.impl().finished);
    int16_t peak = 0;
    for (int16_t v : buf) peak = std::max<int16_t>(peak, static_cast<int16_t>(std::abs(v)));
    // Rules out that the player merely counts frames after the FM end without mixing in the extra
    // tracks.
    EXPECT_GT(peak, 100);
    // Playing on to the reported length finishes the song.
    const uint64_t rest = s.player.length() - buf.size() / 2;
    std::vector<int16_t> tail(2 * (rest + 1000));
    EXPECT_EQ(s.player.render(tail.data(), static_cast<uint32_t>(rest + 1000)), rest + 1000);
    EXPECT_TRUE(s.impl().finished);
}

// Both tracks hold the same commands, a note and a jump back to it. The extra track ends at its
// second backward jump, after about 8 ticks, while in playback the FM track follows the jump every
// time.
TEST(ExtraTrackPlayer, ExtraTracksEndWhileTheFmTracksLoopOnInPlayback) {
    FmSongBuilder b;
    const uint32_t at = b.block().size();
    b.add_track(0, {0, 0x45, 4, 3, lo(stored_address(at)), hi(stored_address(at))});
    // Taken after the FM track was added, because that track moves the place where the next one
    // begins.
    const uint32_t extra_at = b.block().size();
    b.add_extra_track(0,
                      {0, 0x45, 4, 3, lo(stored_address(extra_at)), hi(stored_address(extra_at))});
    TestSong s(b.build());
    std::vector<int16_t> buf(2 * frames_of_ticks(100));
    EXPECT_EQ(s.player.render(buf.data(), static_cast<uint32_t>(buf.size() / 2)), buf.size() / 2);
    EXPECT_TRUE(s.impl().extras->done());
    EXPECT_TRUE(s.track(0).active);
    EXPECT_FALSE(s.impl().end);
}

// Measuring must take the same path as playback, or the length would be wrong: waits, tempo and
// sample loads work as usual, and only messages and voices are left out. The first note uses the
// loaded slot 0 and the second the empty slot 1, so both the sample path and the synthesizer path
// are covered.
TEST(ExtraTrackPlayer, WhileMeasuringTracksRunButSoundNothing) {
    const std::filesystem::path folder = pcm_test::fresh_folder("extra_track_measuring");
    pcm_test::write_bytes(folder / "a.wav", pcm_test::wav_file({1000, 2000}));
    const Commands commands = concat({load_command(0, "a.wav"),
                                      {9, 0x64, 0x19},
                                      {0, 0x45, 2},
                                      {2, 1, 0},
                                      {0, 0x47, 2},
                                      {3, 0xF0, 0x00}});
    ExtraSong s(song_with_extra_track(0, commands), pcm_test::u16(folder));
    s.player->set_measuring(true);
    Messages heard;
    int ticks = 0;
    for (; !s.player->done(); ++ticks) {
        const Messages m = s.tick();
        // Collected over all ticks, since each call returns only the messages of its own tick.
        heard.insert(heard.end(), m.begin(), m.end());
        EXPECT_TRUE(s.player->voices().empty());
    }
    EXPECT_TRUE(heard.empty());
    // Two notes of 2 ticks, then one tick that reads the ending jump and one that reports the
    // track done: 2 + 2 + 2 = 6.
    EXPECT_EQ(ticks, 6);  // the same ticks as in playback
    EXPECT_EQ(s.fm_tick_period, 6500u);
    EXPECT_TRUE(s.player->slot(0).holds_samples());

    // Measuring leaves the track at its end, so a reset is needed before playback. The first tick
    // then starts a voice, which shows that the mode was really switched off.
    s.player->set_measuring(false);
    s.player->reset();
    s.tick();
    EXPECT_EQ(s.player->voices().size(), 1u);
}
