// The FM command interpreter, pinned at the level of register writes.
#include <vector>

#include "fmplayer/builtin_voices.h"
#include "fmplayer/fm_tables.h"
#include "tests/fmplayer/fm_test_song.h"

using namespace song;
using namespace fmplayer;

using namespace fm_test;

namespace {

// A voice is 25 bytes. The first 24 go to registers 0x30 to 0x8C in steps of four, plus the
// channel, and the last goes to 0xB0 plus the channel. Byte 7, 0x0D, is therefore the level at
// 0x4C, and the low three bits of the last byte, 0x1B, choose algorithm 3.
const std::vector<uint8_t> kBuiltinVoice0 = {0x3B, 0x00, 0x00, 0x20, 0x28, 0x20, 0x1A, 0x0D, 0x9F,
                                             0x9E, 0xDE, 0x9E, 0x05, 0x05, 0x05, 0x05, 0x0F, 0x0B,
                                             0x0C, 0x0B, 0x8A, 0xF6, 0x86, 0xF7, 0x1B};

// Builds a song with a single track. Each command takes three bytes, an op and two operands, so
// the lists below read in groups of three. Ten-track play is the default because tracks 7 to 9 and
// some of the commands need it.
Bytes song_with_track(int track, std::initializer_list<uint8_t> commands, bool extended = true) {
    FmSongBuilder b;
    if (extended) b.extended();
    b.add_track(track, commands);
    return b.build();
}

}  // namespace

// The high nibble of a note is the octave, the low nibble the semitone. For 0x45 the FM value is 4
// << 11 | 825 = 0x2339, and the SSG period 2858 is shifted right by octave - 1, giving 357. That
// shift stops at 8, so 0xA0 and 0xC0 share the period 14 while their FM blocks are 2 and 4.
TEST(FmTables, NoteBytesGiveFrequenciesAndPeriods) {
    struct Case {
        uint8_t note;
        uint16_t fm;
        uint32_t ssg;
    };
    const Case cases[] = {
        {0x45, 0x2339, 2858 >> 3},        // block 4, F-number 825
        {0x4C, 0x2000, 0},                // semitone 12: F-number 0
        {0xC0, 0x2000 | 618, 3816 >> 8},  // bit 7 of the note is ignored by the FM value
        {0x31, 0x1800 | 655, 900},        // 3602 >> 2
        {0x04, 779, 6056},                // octave 0 doubles: 3028 x 2
        {0x15, 0x0800 | 825, 2858},
        {0xA0, 0x1000 | 618, 3816 >> 8},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fm_tables::fm_frequency_of_note(c.note), c.fm) << std::hex << int{c.note};
        EXPECT_EQ(fm_tables::ssg_period_of_note(c.note), c.ssg) << std::hex << int{c.note};
    }
}

// The comparison covers order as well as values: the old sound is released and keyed off before
// the new voice goes in, and the level is set before the key goes on. A write sent too early or
// too late fails here even if the final registers are right.
TEST(FmInterpreter, VoiceVolumeAndNoteWriteThisExactSequence) {
    // Voice 0 of the built-in memory, volume 0x10, note 0x45 for 4 ticks, a rest.
    TestSong s(song_with_track(1, {2, 0x00, 0x09, 11, 0x10, 0, 0, 0x45, 4, 1, 0, 3}));
    std::vector<RegisterWrite> expected;
    // The four slots of channel 1 lie four registers apart. 0x0F in 0x80 to 0x8F is the fastest
    // release, so the note being replaced dies away before its voice is overwritten.
    for (uint8_t r : {0x81, 0x85, 0x89, 0x8D}) expected.push_back(p0(r, 0x0F));
    for (uint8_t r : {0x91, 0x95, 0x99, 0x9D}) expected.push_back(p0(r, 0x00));
    // Register 0x28 takes the slots to sound in its high nibble and the channel in the low bits: 1
    // keys channel 1 off, 0xF1 keys all four of its slots on. Each such write is followed by a
    // chip_clock() entry, which is part of the expected sequence.
    expected.push_back(p0(0x28, 1));
    expected.push_back(chip_clock());
    // i = 0 gives register 0x31 and i = 23 gives 0x8D. The release rates written as 0x0F above
    // thus get the voice's own values back.
    for (uint8_t i = 0; i < 24; ++i) expected.push_back(p0(0x31 + 4 * i, kBuiltinVoice0[i]));
    expected.push_back(p0(0xB1, 0x1B));
    expected.push_back(p0(0x4D, 0x7F));  // algorithm 3: one carrier, still silent
    expected.push_back(p0(0x4D, 0x10));  // the volume command
    // The note: key off, frequency high byte first, volume, key on.
    for (const RegisterWrite& w : {p0(0x28, 1), chip_clock(), p0(0xA5, 0x23), p0(0xA1, 0x39),
                                   p0(0x4D, 0x10), p0(0x28, 0xF1), chip_clock()}) {
        expected.push_back(w);
    }
    EXPECT_EQ(s.ticks(1), expected);
    // The note ran in tick 1 and left its full length in the counter, so ticks 2 to 4 only count
    // down and tick 5 reads the next command.
    EXPECT_EQ(s.track(1).wait, 4);
    // Three more ticks of waiting write nothing; the fourth runs the rest.
    EXPECT_TRUE(s.ticks(3).empty());
    EXPECT_EQ(s.ticks(1), (std::vector<RegisterWrite>{p0(0x28, 1), chip_clock()}));
}

// Track 8 is the second channel of port 1, hence 0xA5, 0xA1 and 0x4D there. The key register
// exists on port 0 alone and numbers these channels from 4, so track 8 is keyed with 5 and 0xF5.
TEST(FmInterpreter, TracksSevenToNineUsePortOneButKeyOnPortZero) {
    TestSong s(song_with_track(8, {11, 0x22, 0, 2, 0x00, 0x09, 0, 0x45, 2}));
    const auto log = s.ticks(1);
    EXPECT_EQ(values_written(log, RegisterWrite::kPort1, 0xA5), std::vector<uint8_t>{0x23});
    EXPECT_EQ(values_written(log, RegisterWrite::kPort1, 0xA1), std::vector<uint8_t>{0x39});
    EXPECT_EQ(values_written(log, RegisterWrite::kPort0, 0x28),
              (std::vector<uint8_t>{5, 5, 0xF5}));  // voice load, note key off, key on
    // The volume command comes before any voice is loaded, when no carriers are known, and writes
    // nothing yet. The value is kept: loading the voice first writes its own level 0x0D, then puts
    // 0x22 over it, and the note writes 0x22 again.
    EXPECT_EQ(values_written(log, RegisterWrite::kPort1, 0x4D),
              (std::vector<uint8_t>{0x0D, 0x22, 0x22}));  // voice, then volume twice
}

// Only the slots heard directly take the track's volume. Writing it to a modulator would change
// the timbre instead of the loudness.
TEST(FmInterpreter, VolumeGoesToTheCarriersOfEachAlgorithm) {
    struct Case {
        uint8_t algorithm;
        std::vector<uint8_t> carriers;
    };
    const Case cases[] = {
        {0, {0x4C}},
        {3, {0x4C}},
        {4, {0x48, 0x4C}},
        {5, {0x44, 0x48, 0x4C}},
        {6, {0x44, 0x48, 0x4C}},
        {7, {0x40, 0x44, 0x48, 0x4C}},
    };
    for (const Case& c : cases) {
        FmSongBuilder b;
        // The voice address is left 0 here and filled in at track + 1, after the op byte, once the
        // voice has been appended and its position is known.
        const uint32_t track = b.add_track(0, {2, 0, 0, 11, 0x21, 0, 5});
        // Filling the voice with 0x11 keeps 0x21 unique to the volume command: neither the voice
        // bytes nor 0x38 to 0x3F in the last byte can be mistaken for it in the log.
        std::vector<uint8_t> voice(25, 0x11);
        voice[24] = static_cast<uint8_t>(0x38 | c.algorithm);
        const uint32_t at = b.block().append(voice);
        b.block().put_u16(track + 1, static_cast<uint16_t>(stored_address(at)));
        TestSong s(b.build());
        const auto log = s.ticks(1);
        std::vector<uint8_t> volume_writes;
        for (const RegisterWrite& w : log) {
            if (w.value == 0x21) volume_writes.push_back(w.reg);
        }
        EXPECT_EQ(volume_writes, c.carriers) << "algorithm " << int{c.algorithm};
    }
}

// A voice starting at 0x0CA7 takes 25 bytes, up to 0x0CBF, and is the last built-in one accepted.
// A refused address leaves no trace in the registers, not even the key off that begins a normal
// voice load.
TEST(FmInterpreter, VoiceAddressBounds) {
    struct Case {
        uint16_t address;
        bool accepted;
    };
    const Case cases[] = {
        {0x0900, true}, {0x0CA7, true}, {0x0CA8, false}, {0x08FF, false}, {0x0000, false},
    };
    for (const Case& c : cases) {
        TestSong s(song_with_track(0, {2, lo(c.address), hi(c.address), 5}));
        const auto log = s.ticks(1);
        EXPECT_EQ(!log.empty(), c.accepted) << std::hex << c.address;
        EXPECT_EQ(s.track(0).voice_source,
                  c.accepted ? FmChannel::kBuiltinVoice : FmChannel::kNoVoice);
    }
    // A voice in the song must leave 25 bytes inside the data.
    for (uint32_t back : {25u, 24u}) {
        FmSongBuilder b;
        const uint32_t track = b.add_track(0, {2, 0, 0, 5, 0, 0});
        // The voice overlaps bytes the song already has, the track itself included, since only its
        // bounds matter. With 25 it ends exactly at the end of the data; with 24 it would need one
        // byte more.
        const uint32_t voice_at = b.block().size() - back;
        b.block().put_u16(track + 1, static_cast<uint16_t>(stored_address(voice_at)));
        TestSong s(b.build());
        s.ticks(1);
        EXPECT_EQ(s.track(0).voice_source,
                  back == 25 ? FmChannel::kSongVoice : FmChannel::kNoVoice);
    }
}

// The detune word is centred on 0x8000: 0x8010 adds 16 and 0x7FF0 takes 16 away, from the FM value
// and the SSG period alike. As a longer period is a lower pitch, the same word moves the two kinds
// of track in opposite directions.
TEST(FmInterpreter, DetuneShiftsFmValueAndSsgPeriod) {
    struct Case {
        int track;
        uint16_t detune_word;
        uint8_t reg;        // register of the value's high part
        uint16_t expected;  // value written after the note
    };
    // FM note 0x45 = 0x2339; SSG note 0x31 = period 900 (0x384); 0x05 = 6056, clamped.
    const Case cases[] = {
        {0, 0x8000, 0xA4, 0x2339}, {0, 0x8010, 0xA4, 0x2349}, {0, 0x7FF0, 0xA4, 0x2329},
        {3, 0x8000, 0x01, 900},    {3, 0x8010, 0x01, 916},    {4, 0x7FF0, 0x03, 884},
    };
    for (const Case& c : cases) {
        const uint8_t note = track_kind(c.track) == TrackKind::Fm ? 0x45 : 0x31;
        TestSong s(
            song_with_track(c.track, {18, lo(c.detune_word), hi(c.detune_word), 0, note, 2}));
        const auto log = s.ticks(1);
        const auto high = values_written(log, RegisterWrite::kPort0, c.reg);
        // The low part sits four registers below the high part for FM (0xA4 and 0xA0) and one
        // below for SSG (0x01 and 0x00), which the exclusive or yields from the high register.
        const auto low = values_written(log, RegisterWrite::kPort0,
                                        static_cast<uint8_t>(c.reg ^ (c.reg >= 0xA0 ? 4 : 1)));
        ASSERT_FALSE(high.empty());
        ASSERT_FALSE(low.empty());
        // The last write of each register is the note's, whatever the detune command may have
        // written before it.
        EXPECT_EQ(high.back() << 8 | low.back(), c.expected)
            << c.track << " " << std::hex << c.detune_word;
    }
    // The detune command retunes the note already sounding, carrying into the block bits.
    TestSong s(song_with_track(0, {12, 0x27, 0xF8, 18, 0x10, 0x80, 5}));
    // Op 12 sets the value 0x27F8, block 4 with F-number 0x7F8. Adding 16 gives 0x2808: the
    // F-number overflows its 11 bits and the block becomes 5. The sum is taken over the whole
    // word, so nothing is masked off.
    const auto log = s.ticks(1);
    EXPECT_EQ(values_written(log, RegisterWrite::kPort0, 0xA4), (std::vector<uint8_t>{0x27, 0x28}));
    EXPECT_EQ(values_written(log, RegisterWrite::kPort0, 0xA0), (std::vector<uint8_t>{0xF8, 0x08}));
}

// The period of note 0x05 is 6056, more than the 12 bits the chip takes, so 0x0FFF is written.
// Note 0x31 gives 900 = 0x384. SSG periods go out low byte first, the reverse of the FM order.
TEST(FmInterpreter, SsgNotePeriodToneBitAndClamp) {
    // Mixer bit of channel B cleared, the others as in the image.
    TestSong s(song_with_track(4, {0, 0x05, 1, 0, 0x31, 1}));
    auto log = s.ticks(1);
    EXPECT_EQ(log, (std::vector<RegisterWrite>{p0(0x02, 0xFF), p0(0x03, 0x0F), p0(0x07, 0xBD)}));
    log = s.ticks(1);
    EXPECT_EQ(log, (std::vector<RegisterWrite>{p0(0x02, 0x84), p0(0x03, 0x03), p0(0x07, 0xBD)}));
    EXPECT_EQ(s.track(4).base_value, 900);
}

// Op 15 has its high byte first, unlike the addresses in jump and voice commands: 0x01, 0x23 is
// the period 0x123.
TEST(FmInterpreter, SsgPeriodAndVolumeCommands) {
    // Op 15 on an SSG track sets the period; on an FM track it does nothing.
    TestSong ssg(song_with_track(5, {15, 0x01, 0x23, 4, 0x0C, 0, 5}));
    EXPECT_EQ(ssg.ticks(1),
              (std::vector<RegisterWrite>{p0(0x04, 0x23), p0(0x05, 0x01), p0(0x0A, 0x0C)}));
    TestSong fm(song_with_track(0, {15, 0x01, 0x23, 5}));
    EXPECT_TRUE(fm.ticks(1).empty());

    // Op 4 writes register t + 5 whatever the track.
    for (int t : {0, 2, 3, 6, 7, 9}) {
        TestSong s(song_with_track(t, {4, 0x0A, 0, 5}));
        EXPECT_EQ(s.ticks(1), std::vector<RegisterWrite>{p0(static_cast<uint8_t>(t + 5), 0x0A)})
            << t;
    }
}

// Op 6 ands, op 7 ors and op 8 stores. For register 7 the old value is the image, so 0xBF & 0xF0 =
// 0xB0. Register 0x22 lies outside the image and counts as 0, so the and gives 0 whatever the
// operand.
TEST(FmInterpreter, RegisterCommandsUseTheSsgImage) {
    // Mixer image is 0xBF after the reset.
    struct Case {
        uint8_t op, reg, operand, expected;
    };
    const Case cases[] = {
        {6, 0x07, 0xF0, 0xB0}, {7, 0x07, 0x40, 0xFF}, {8, 0x07, 0x12, 0x12},
        {6, 0x22, 0xFF, 0x00}, {7, 0x22, 0x09, 0x09}, {8, 0x22, 0x0B, 0x0B},
    };
    for (const Case& c : cases) {
        TestSong s(song_with_track(0, {c.op, c.reg, c.operand, 5}));
        EXPECT_EQ(s.ticks(1), std::vector<RegisterWrite>{p0(c.reg, c.expected)}) << int{c.op};
    }
}

// Pan and AMS/PMS share one register, so each command has to keep the other's bits: pan 0x80
// followed by 0x37 writes 0xB7. On SSG track 3 both commands are skipped.
TEST(FmInterpreter, PanOnlyInTenTrackPlayAmsPmsAlways) {
    struct Case {
        bool extended;
        int track;
        std::vector<uint8_t> bytes;
        std::vector<RegisterWrite> expected;
    };
    const Case cases[] = {
        {true, 1, {16, 0x40, 0, 5}, {p0(0xB5, 0x40)}},
        {false, 1, {16, 0x40, 0, 5}, {}},
        {true, 9, {16, 0x80, 0, 21, 0x37, 0, 5}, {p1(0xB6, 0x80), p1(0xB6, 0xB7)}},
        {false, 2, {21, 0xFF, 0, 5}, {p0(0xB6, 0xFF)}},
        {true, 3, {16, 0x40, 0, 21, 0x12, 0, 5}, {}},
    };
    for (const Case& c : cases) {
        FmSongBuilder b;
        b.extended(c.extended);
        b.add_track(c.track, c.bytes);
        TestSong s(b.build());
        EXPECT_EQ(s.ticks(1), c.expected) << c.track;
    }
}

TEST(FmInterpreter, RhythmLevelPanAndLfo) {
    // Levels and pans start from the values of the chip reset, 0xDC and 0x5F here. Pan 1 is
    // shifted to 0x40 and joined with the level 0x1F. Instrument 6 is past the last one, 5, and
    // its command writes nothing.
    TestSong s(song_with_track(6, {19, 1, 0x05, 20, 2, 0x01, 19, 6, 0x3F, 22, 0x0A, 0, 5}));
    // Instrument 1 keeps its pan (0xC0 of 0xDC); instrument 2 keeps its level (0x1F of 0x5F).
    EXPECT_EQ(s.ticks(1),
              (std::vector<RegisterWrite>{p0(0x19, 0xC5), p0(0x1A, 0x5F), p0(0x22, 0x0A)}));
}

// The counter is the number of passes, not of repeats, and 0 counts as 1: the body has been played
// once before the loop end first looks at the counter.
TEST(FmInterpreter, LoopsPlayTheirBodyCounterTimes) {
    struct Case {
        uint8_t counter;
        int notes;
    };
    for (const Case& c : {Case{0, 1}, Case{1, 1}, Case{2, 2}, Case{3, 3}, Case{255, 255}}) {
        FmSongBuilder b;
        b.add_track(0, {2, 0x00, 0x09});
        // The loop end must go back to the command after the loop start, three bytes on. Going
        // back to the start itself would push a new counter on every pass.
        const uint32_t body = b.block().size() + 3;
        b.block().append(std::vector<uint8_t>{13, c.counter, 0, 0, 0x45, 2, 14,
                                              lo(stored_address(body)), hi(stored_address(body)), 3,
                                              0xF0, 0x10});
        TestSong s(b.build());
        int notes = 0;
        // The longest case needs 255 notes of 2 ticks, 510 ticks, so 1000 leaves room while still
        // stopping a loop that would not end.
        for (int i = 0; i < 1000 && s.track(0).active; ++i) notes += key_ons(s.ticks(1));
        EXPECT_EQ(notes, c.notes) << int{c.counter};
        EXPECT_EQ(s.track(0).loop_depth, 0);
    }
}

TEST(FmInterpreter, SeventeenthLoopStartReplacesTheInnermostCounter) {
    FmSongBuilder b;
    std::vector<uint8_t> bytes;
    // The counters 2 to 17 fill the stack, leaving 17 on top. The extra start overwrites that 17
    // with 99 and leaves the 16 below it alone; growing the depth instead would write past the
    // stack.
    for (int i = 0; i < 16; ++i) bytes.insert(bytes.end(), {13, static_cast<uint8_t>(i + 2), 0});
    bytes.insert(bytes.end(), {13, 99, 0, 5, 0, 0});
    b.add_track(0, bytes);
    TestSong s(b.build());
    s.ticks(1);
    EXPECT_EQ(s.track(0).loop_depth, 16);
    EXPECT_EQ(s.track(0).loop_stack[15], 99);
    EXPECT_EQ(s.track(0).loop_stack[14], 16);
}

TEST(FmInterpreter, LoopEndKeysOffEvenWithoutALoop) {
    TestSong s(song_with_track(0, {14, 0, 0, 5}));
    EXPECT_EQ(s.ticks(1), (std::vector<RegisterWrite>{p0(0x28, 0), chip_clock()}));
}

TEST(FmInterpreter, JumpsEndKeyOffAndOnlyCountInTenTrackPlay) {
    // A forward jump to a backward jump: only the backward one keys off. It lands on a
    // yield, so each tick plays the yield and the backward jump once more.
    FmSongBuilder b;
    const uint32_t start = FmSongBuilder::kHeaderSize;
    b.add_track(0, {3, lo(stored_address(start + 6)), hi(stored_address(start + 6)), 5, 0, 0, 3,
                    lo(stored_address(start + 3)), hi(stored_address(start + 3))});
    TestSong s(b.build());
    EXPECT_EQ(s.ticks(1), (std::vector<RegisterWrite>{p0(0x28, 0), chip_clock()}));
    // A yield leaves the position behind itself, here at the backward jump, which is therefore the
    // first command of the next tick.
    EXPECT_EQ(s.track(0).position, start + 6);
    EXPECT_EQ(s.ticks(1), (std::vector<RegisterWrite>{p0(0x28, 0), chip_clock()}));
    EXPECT_TRUE(s.track(0).active);  // outside the measurement backward jumps never stop

    struct Case {
        bool extended;
        bool ends;
    };
    // Address 0x10F0 ends the track if op 17 is obeyed. In six-track play the op is skipped and
    // the yield after it leaves the track active.
    for (const Case& c : {Case{true, true}, Case{false, false}}) {
        TestSong t(song_with_track(0, {17, 0xF0, 0x10, 5, 0, 0}, c.extended));
        t.ticks(1);
        EXPECT_EQ(!t.track(0).active, c.ends) << c.extended;
    }
}

TEST(FmInterpreter, CommandsWithoutMeaningAreSkipped) {
    for (int op : {23, 25, 100, 255}) {
        TestSong s(song_with_track(0, {static_cast<uint8_t>(op), 1, 2, 5, 0, 0}));
        EXPECT_TRUE(s.ticks(1).empty()) << op;
        // Six bytes are the skipped command and the yield. An unknown op must still use up its
        // operands, or 1 and 2 would be read as commands.
        EXPECT_EQ(s.track(0).position, FmSongBuilder::kHeaderSize + 6) << op;
    }
}

// The beeper has one voice for all tracks and passes it on at each tick. Track 6 holds a note as
// well, but it never gets a turn because its beeper voice is not switched on.
TEST(FmInterpreter, BeeperAlternatesBetweenSoundingTracks) {
    FmSongBuilder b;
    b.extended();
    b.add_track(0, {0, 0x45, 50});
    b.add_track(1, {0, 0x50, 50});
    b.add_track(6, {0, 0x45, 50});
    TestSong s(b.build(), 0);
    std::vector<int> chosen;
    for (int i = 0; i < 4; ++i) {
        s.ticks(1);
        chosen.push_back(s.impl().beep_track);
    }
    EXPECT_EQ(chosen, (std::vector<int>{0, 1, 0, 1}));
    EXPECT_FALSE(s.impl().beep[6].on);
    EXPECT_TRUE(s.log.empty());  // the beeper never touches registers for notes
}

TEST(FmInterpreter, BeeperTieNotes) {
    // A tie note on an FM track silences its beeper voice; on an SSG track it sounds.
    TestSong fm(song_with_track(0, {0, 0x45, 2, 24, 0x47, 2}), 0);
    fm.ticks(1);
    EXPECT_TRUE(fm.impl().beep[0].on);
    // The first note lasts 2 ticks, so the tie is read in tick 3. With no other track sounding,
    // the beeper is then left without one, shown as -1.
    fm.ticks(2);
    EXPECT_FALSE(fm.impl().beep[0].on);
    EXPECT_EQ(fm.impl().beep_track, -1);

    TestSong ssg(song_with_track(3, {24, 0x45, 2}), 0);
    ssg.ticks(1);
    EXPECT_TRUE(ssg.impl().beep[3].on);
    EXPECT_EQ(ssg.impl().beep_track, 3);
    // 124800 / 357 Hz at 44100.
    EXPECT_NEAR(ssg.impl().beep[3].step, 124800.0 / 357 / 44100, 1e-12);
}

TEST(FmInterpreter, BeeperSoundsASquareWave) {
    TestSong s(song_with_track(0, {0, 0x45, 100}), 0);
    std::vector<int16_t> buf(2 * 2000);
    ASSERT_EQ(s.player.render(buf.data(), 2000), 2000u);
    int positive = 0, negative = 0;
    for (size_t i = 0; i < buf.size(); i += 2) {
        EXPECT_EQ(buf[i], buf[i + 1]);
        EXPECT_TRUE(buf[i] == 3120 || buf[i] == -3120) << buf[i];  // 5200 x 0.6
        (buf[i] > 0 ? positive : negative)++;
    }
    // At about 349.6 Hz a period is about 126 frames, so 2000 frames hold some 15.9 periods. The
    // unfinished last one keeps the two counts from being equal.
    EXPECT_NEAR(positive, negative, 50);
}

// The step is the part of a wave played per frame. Semitone 12 has period 0, counted as 1 to avoid
// dividing by it; 124800 / 44100 = 2.83 is then limited to 0.45. Note 0x05 uses 5716 in full,
// without the 12-bit limit of the SSG registers.
TEST(Beeper, PitchOfANoteIsLimitedBelowHalfTheRate) {
    struct Case {
        uint8_t note;
        double step;
    };
    const Case cases[] = {
        {0x45, 124800.0 / 357 / 44100},   // octave 4: 2858 >> 3
        {0x05, 124800.0 / 5716 / 44100},  // octave 0 doubles the period
        {0xF0, 124800.0 / 14 / 44100},    // octaves above 9 shift by 8
        {0x0C, 0.45},                     // no period: counted as 1, then limited
    };
    for (const Case& c : cases) {
        BeepVoice v;
        v.phase = 0.7;
        v.start(c.note, 44100);
        EXPECT_NEAR(v.step, c.step, 1e-12) << std::hex << int{c.note};
        EXPECT_EQ(v.amplitude, 5200);
        EXPECT_EQ(v.phase, 0.7);  // a new note does not restart the wave
    }
    // A phase outside a single wave, such as 3.5, is not carried on but set back to 0, unlike the
    // 0.7 above.
    BeepVoice broken;
    broken.phase = 3.5;
    broken.start(0x45, 44100);
    EXPECT_EQ(broken.phase, 0.0);
}
