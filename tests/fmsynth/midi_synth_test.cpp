/*
 * Sends MIDI bytes to a MidiSynth and checks the resulting channel state, notes and mix. Most of
 * the tests use a fixture whose factory hands out recording notes: a message goes through the
 * synthesizer to a channel, the channel calls its notes, and each note writes what it was told
 * into a log that the test reads. Gains reach the log only through a render, so tests of pan and
 * loudness render before they look. The remaining tests use the real note factory to try random
 * input, threads that share one bank, and the polyphony limit.
 */
#include "fmsynth/midi_synth.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "fmsynth/fm_note_factory.h"
#include "tests/fmsynth/render_helpers.h"

namespace fmsynth {
namespace {

// A note that records what its channel tells it.
struct NoteLog {
    int releases = 0, cuts = 0;
    double pitch_factor = 0;
    // A value of -1 means that the setter was not called, which a test can tell apart from a pedal
    // reported as 0.
    int damper = -1, sostenuto = -1, freeze = -1, tremolo = -1;
    double vibrato = -1;
    double left = 0, right = 0;
    bool finished = false;
};

class RecordingNote final : public note {
  public:
    // The note keeps a reference to its log, so the log has to outlive the note; the factory owns
    // it for that reason.
    RecordingNote(NoteLog& log, int32_t group, int32_t pan) : note(group, pan), log_(log) {}
    bool synthesize(double*, int32_t, double, double left, double right) override {
        log_.left = left;
        log_.right = right;
        // Nothing is added to the buffer. Returning false tells the channel that the note is over
        // and can be dropped.
        return !log_.finished;
    }
    void release(int32_t) override { ++log_.releases; }
    void cut() override { ++log_.cuts; }
    void set_pitch_factor(double f) override { log_.pitch_factor = f; }
    void set_tremolo(int32_t depth, double) override { log_.tremolo = depth; }
    void set_vibrato(double semitones, double) override { log_.vibrato = semitones; }
    void set_damper(int32_t v) override { log_.damper = v; }
    void set_sostenuto(int32_t v) override { log_.sostenuto = v; }
    void set_freeze(int32_t v) override { log_.freeze = v; }

  private:
    NoteLog& log_;
};

struct Created {
    int32_t program, key, velocity;
    double pitch_factor;
};

// Hands out recording notes; drum keys 42 and 46 share exclusive group 1.
class RecordingFactory final : public note_factory {
  public:
    note* create_note(NoteStorage& storage, int32_t program, int32_t key, int32_t velocity,
                      double pitch_factor) override {
        created.push_back({program, key, velocity, pitch_factor});
        logs.push_back(std::make_unique<NoteLog>());
        int32_t group = (key == 42 || key == 46) ? 1 : 0;
        // The note is built inside the storage the caller provides, so the factory owns no note
        // and must not delete one. The pan in force at this moment stays with the note.
        return new (storage.bytes) RecordingNote(*logs.back(), group, pan);
    }
    NoteLog& log(size_t i) { return *logs.at(i); }
    std::vector<Created> created;
    // Logs are allocated one by one so that their addresses survive growth of the vector: notes
    // and tests keep references to them. Index i is the i-th note created, and a reset of the
    // synthesizer does not clear the list.
    std::vector<std::unique_ptr<NoteLog>> logs;
    int32_t pan = 8192;
};

class MidiSynthTest : public ::testing::Test {
  protected:
    void sysex(std::vector<uint8_t> bytes) { synth.system_exclusive(bytes.data(), bytes.size()); }
    // Channels are numbered from 0 here, so index 9 is MIDI channel 10, the drum channel.
    void cc(uint8_t ch, uint8_t c, uint8_t v) { synth.short_message(0xB0 | ch, c, v); }
    void on(uint8_t ch, uint8_t key, uint8_t vel = 100) {
        synth.short_message(0x90 | ch, key, vel);
    }
    const MidiChannel& ch(int i) { return synth.channel(i); }
    void render(int frames = 64) {
        // Two doubles per frame, for left and right.
        std::vector<double> buffer(2 * frames, 0.0);
        synth.render_mix(buffer.data(), frames, 44100);
    }

    // Members are built in this order and destroyed in reverse, so the factory exists before the
    // synthesizer takes it and outlasts the notes that refer to its logs.
    RecordingFactory factory;
    MidiSynth synth{factory};
};

TEST_F(MidiSynthTest, NoteOnWithVelocityZeroReleasesAndStartsNothing) {
    on(0, 60);
    on(0, 60, 0);
    EXPECT_EQ(factory.created.size(), 1u);
    EXPECT_EQ(factory.log(0).releases, 1);
    // A released note keeps its entry, as it may still be fading; the entry goes when a render
    // finds the note finished.
    EXPECT_EQ(ch(0).notes()[0].state, NoteState::Released);
}

TEST_F(MidiSynthTest, RepeatedKeyReleasesTheFirstNoteAndStartsAnother) {
    on(0, 60);
    on(0, 60);
    ASSERT_EQ(ch(0).notes().size(), 2u);
    EXPECT_EQ(ch(0).notes()[0].state, NoteState::Released);
    EXPECT_EQ(ch(0).notes()[1].state, NoteState::Held);
    synth.short_message(0x80, 60, 0);
    EXPECT_EQ(factory.log(0).releases, 1);  // only held entries are released
    EXPECT_EQ(factory.log(1).releases, 1);
}

TEST_F(MidiSynthTest, MonoModeCutsEveryOtherNote) {
    on(0, 60);
    on(0, 62);
    synth.short_message(0x80, 62, 0);
    cc(0, 126, 1);  // also releases the held note 60
    // Note 62 was released by its own key and note 60 by controller 126. Both still have entries,
    // and the new note must cut both.
    on(0, 64);
    EXPECT_EQ(factory.log(0).cuts, 1);
    EXPECT_EQ(factory.log(1).cuts, 1);
    EXPECT_EQ(factory.log(2).cuts, 0);
    EXPECT_EQ(ch(0).notes()[0].state, NoteState::Cut);
    cc(0, 127, 0);
    EXPECT_FALSE(ch(0).mono());
}

TEST_F(MidiSynthTest, ExclusiveGroupCutsNotesOfTheSameGroupOnly) {
    on(9, 42);
    on(9, 38);
    on(9, 46);
    EXPECT_EQ(factory.log(0).cuts, 1);
    EXPECT_EQ(factory.log(1).cuts, 0);
    // The exclusive group silences the sounding note itself and leaves the channel's record of the
    // key as held, unlike the mono mode cut above.
    EXPECT_EQ(ch(9).notes()[0].state, NoteState::Held);  // entry state unchanged
}

TEST_F(MidiSynthTest, BankSelectFollowsTheMode) {
    const std::vector<uint8_t> kGmOn = {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7};
    const std::vector<uint8_t> kGsReset = {0xF0, 0x41, 0x10, 0x42, 0x12, 0x40,
                                           0x00, 0x7F, 0x00, 0x41, 0xF7};
    const std::vector<uint8_t> kXgOn = {0xF0, 0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7};
    struct Case {
        const char* what;
        std::vector<uint8_t> mode;
        uint8_t channel, msb, lsb;
        int32_t bank;
    };
    // A bank is (MSB << 7) | LSB. 0x3C00 is MSB 120, the drum banks, and 0x3C80 is MSB 121, the
    // instrument banks. In the GS case on channel 10 the request for MSB 121 keeps 120 but still
    // takes LSB 3, giving 0x3C03. In XG, MSB 127 with LSB 4 is stored as 0x3C04, so drum kits
    // share one number range.
    const Case cases[] = {
        {"mode 0, channel 10: MSB 121 still a drum kit", {}, 9, 121, 3, 0x3C03},
        {"mode 0, channel 1: any bank", {}, 0, 5, 2, (5 << 7) | 2},
        {"GS, channel 10: no switch to instruments", kGsReset, 9, 121, 3, 0x3C03},
        {"GS, channel 1: instruments to instruments", kGsReset, 0, 8, 1, (8 << 7) | 1},
        {"GS, channel 1: no switch to drums", kGsReset, 0, 120, 0, 0x3C80},
        {"GM: every bank select ignored", kGmOn, 0, 5, 2, 0x3C80},
        {"XG, channel 1: MSB 127 makes a drum kit", kXgOn, 0, 127, 4, 0x3C04},
        {"XG, channel 1: other banks as they are", kXgOn, 0, 8, 0, 8 << 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts without a mode, since a mode left by the previous case would change how
        // its bank select is read.
        synth.reset();
        if (!c.mode.empty()) sysex(c.mode);
        cc(c.channel, 0, c.msb);
        cc(c.channel, 32, c.lsb);
        EXPECT_EQ(ch(c.channel).bank(), c.bank);
        synth.short_message(0xC0 | c.channel, 7, 0);
        // The full program number puts the bank above the 7 bits of the program change, here 7.
        EXPECT_EQ(ch(c.channel).program(), (c.bank << 7) | 7);
    }
}

TEST_F(MidiSynthTest, LsbBankSelectChangesOnlyTheLowBitsAndProgramWaitsForProgramChange) {
    cc(0, 32, 5);
    EXPECT_EQ(ch(0).bank(), 0x3C85);
    // The bank has changed, but the program still carries the old one; only the program change
    // below joins the two.
    EXPECT_EQ(ch(0).program(), 0x3C80 << 7);
    synth.short_message(0xC0, 3, 0);
    EXPECT_EQ(ch(0).program(), (0x3C85 << 7) | 3);
}

TEST_F(MidiSynthTest, RegisteredParameterDataEntry) {
    struct Case {
        const char* what;
        std::vector<std::pair<uint8_t, uint8_t>> controllers;
        int32_t bend_sensitivity;
    };
    // The sensitivity is a 14-bit value with semitones in the upper 7 bits. The default of 256 is
    // 2 semitones, and MSB 24 gives 24 << 7 = 3072. An increment or decrement moves it by 1, which
    // is 1/128 of a semitone, and stops at 0 and 16383.
    const Case cases[] = {
        {"RPN 0, MSB 24 then LSB 0", {{101, 0}, {100, 0}, {6, 24}, {38, 0}}, 3072},
        {"increment stops at 16383", {{101, 0}, {100, 0}, {6, 127}, {38, 127}, {96, 0}}, 16383},
        {"decrement stops at 0", {{101, 0}, {100, 0}, {6, 0}, {38, 0}, {97, 0}}, 0},
        {"increment adds one", {{101, 0}, {100, 0}, {96, 0}}, 257},
        {"NRPN selected changes nothing", {{101, 0}, {100, 0}, {99, 0}, {98, 0}, {6, 24}}, 256},
        {"RPN 3 is not ours", {{101, 0}, {100, 3}, {6, 24}, {96, 0}}, 256},
        {"deselected by 127/127", {{101, 127}, {100, 127}, {6, 24}}, 256},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        synth.reset();
        for (auto [controller, value] : c.controllers) cc(0, controller, value);
        EXPECT_EQ(ch(0).bend_sensitivity(), c.bend_sensitivity);
    }
    // NRPN selection deselects the RPN.
    EXPECT_EQ(ch(0).nrpn(), 0x3FFF);
    cc(0, 99, 1);
    EXPECT_EQ(ch(0).rpn(), 0x3FFF);
    // Controller 99 sets only the upper 7 bits; the lower ones stay at 127 from the unselected
    // value 0x3FFF.
    EXPECT_EQ(ch(0).nrpn(), 1 << 7 | 0x7F);
}

TEST_F(MidiSynthTest, FullBendWithSensitivity24IsTwoOctaves) {
    on(0, 60);
    for (auto [c, v] : {std::pair{101, 0}, {100, 0}, {6, 24}, {38, 0}}) cc(0, c, v);
    synth.short_message(0xE0, 127, 127);
    // Bytes 127 and 127 make 16383, which is 8191 above the centre of 8192. The bend is thus
    // 8191/8192 of the sensitivity, a shade under 24 semitones.
    EXPECT_NEAR(std::log2(ch(0).pitch_factor()) * 12, 24.0 * 8191 / 8192, 1e-9);
    EXPECT_DOUBLE_EQ(factory.log(0).pitch_factor, ch(0).pitch_factor());
}

TEST_F(MidiSynthTest, ResetsAndMasterMessagesByExactBytes) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        SynthMode mode;
        int32_t master_volume;
    };
    // The mode messages must match in length as well as in content, so one extra byte makes GM on
    // do nothing. Device bytes are judged per message: GM on wants 0x7F, GS reset takes 0x7F too,
    // XG on takes 0x1F but not 0x20. Master volume uses the upper data byte alone in the universal
    // form: 0x55, 0x30 gives 0x30 << 7. An ignored message leaves the mode at none and the volume
    // at 16383.
    const Case cases[] = {
        {"GM on", {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}, SynthMode::gm, 16383},
        {"GM off", {0xF0, 0x7E, 0x7F, 0x09, 0x02, 0xF7}, SynthMode::gm2, 16383},
        {"GM2 on", {0xF0, 0x7E, 0x7F, 0x09, 0x03, 0xF7}, SynthMode::gm2, 16383},
        {"GM on, other device", {0xF0, 0x7E, 0x10, 0x09, 0x01, 0xF7}, SynthMode::none, 16383},
        {"GM on, one byte more",
         {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0x00, 0xF7},
         SynthMode::none,
         16383},
        {"GS reset, any device",
         {0xF0, 0x41, 0x7F, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7},
         SynthMode::gs,
         16383},
        {"GS reset, other model",
         {0xF0, 0x41, 0x10, 0x45, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7},
         SynthMode::none,
         16383},
        {"XG on", {0xF0, 0x43, 0x1F, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7}, SynthMode::xg, 16383},
        {"XG on, device 0x20",
         {0xF0, 0x43, 0x20, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7},
         SynthMode::none,
         16383},
        {"GS master volume",
         {0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x04, 0x40, 0x00, 0xF7},
         SynthMode::none,
         0x40 << 7},
        {"GS master volume, device 0x20",
         {0xF0, 0x41, 0x20, 0x42, 0x12, 0x40, 0x00, 0x04, 0x40, 0x00, 0xF7},
         SynthMode::none,
         16383},
        {"XG master volume",
         {0xF0, 0x43, 0x10, 0x4C, 0x00, 0x00, 0x04, 0x20, 0xF7},
         SynthMode::none,
         0x20 << 7},
        {"universal master volume",
         {0xF0, 0x7F, 0x7F, 0x04, 0x01, 0x55, 0x30, 0xF7},
         SynthMode::none,
         0x30 << 7},
        {"universal master volume, device 0x10",
         {0xF0, 0x7F, 0x10, 0x04, 0x01, 0x55, 0x30, 0xF7},
         SynthMode::none,
         16383},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        synth.reset();
        sysex(c.bytes);
        EXPECT_EQ(synth.mode(), c.mode);
        // The channels keep the mode as well, because bank select depends on it; one channel is
        // looked at to see that it was passed on.
        EXPECT_EQ(ch(3).mode(), c.mode);
        EXPECT_EQ(synth.master_volume(), c.master_volume);
    }
}

TEST_F(MidiSynthTest, ModeChangeCutsNotesAndResetsChannels) {
    on(0, 60);
    synth.short_message(0xC0, 5, 0);
    cc(0, 7, 20);
    cc(0, 64, 127);
    sysex({0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7});
    EXPECT_EQ(factory.log(0).cuts, 1);
    // The pedal's return to 0 reaches the note that was just cut, since its entry is still in the
    // channel.
    EXPECT_EQ(factory.log(0).damper, 0);
    EXPECT_EQ(ch(0).notes()[0].state, NoteState::Cut);
    EXPECT_EQ(ch(0).program(), 0x3C80 << 7);
    // The default volume is 100 << 7 = 12800, not the 20 << 7 set above.
    EXPECT_EQ(ch(0).volume(), 12800);
    EXPECT_EQ(synth.mode(), SynthMode::gm);
}

TEST_F(MidiSynthTest, MasterBalanceAndTuning) {
    sysex({0xF0, 0x7F, 0x7F, 0x04, 0x02, 0x05, 0x41, 0xF7});
    // The lower 7 bits come first in the message, the upper 7 second.
    EXPECT_EQ(synth.master_balance(), (0x41 << 7) | 5);
    sysex({0xF0, 0x7F, 0x7F, 0x04, 0x04, 0x00, 0x4C, 0xF7});  // coarse +12 semitones
    // The coarse tuning byte is centred on 64: 0x4C is 76, so 12 semitones up and a factor of 2.
    // Channels that have no notes yet take it over too, and later notes are created with it.
    EXPECT_DOUBLE_EQ(synth.master_tuning_factor(), 2.0);
    EXPECT_DOUBLE_EQ(ch(4).pitch_factor(), 2.0);
    on(4, 60);
    EXPECT_DOUBLE_EQ(factory.created.back().pitch_factor, 2.0);
}

TEST_F(MidiSynthTest, GsRhythmPartSwitchesAChannelToDrums) {
    sysex({0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x12, 0x15, 0x01, 0x00, 0xF7});
    EXPECT_EQ(ch(2).bank(), 0x3C00);
    // Unlike a bank select, this message changes the program at once, without waiting for a
    // program change.
    EXPECT_EQ(ch(2).program(), 0x3C00 << 7);
    sysex({0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x19, 0x15, 0x00, 0x00, 0xF7});
    EXPECT_EQ(ch(9).bank(), 0x3C80);
}

TEST_F(MidiSynthTest, PanZeroIsFullyLeft) {
    cc(0, 10, 0);
    on(0, 60);
    render();
    const NoteLog& log = factory.log(0);
    // The pan angle is (position - 1) × pi / 32764. Position 1 gives 0 and 16383 gives exactly
    // pi/2, so position 0 lies one step below zero and the right gain is slightly negative.
    const double theta = -3.14159265358979323846 / 32764;
    EXPECT_NEAR(log.right / log.left, std::tan(theta), 1e-12);
    EXPECT_LT(log.right, 0.0);
}

TEST_F(MidiSynthTest, DrumPanCombinesWithChannelPanAndBalance) {
    struct Case {
        int32_t channel_pan, note_pan, balance, position;
    };
    // A note's own pan moves it only within the distance from the channel's position to the nearer
    // edge. Channel 4096 with note 16383 gives 4096 + 8191 × 4096 / 8192, cut to 8191. Channel
    // 16383 has just one step of room, so a note panned fully left lands on 16382. At channel 0
    // there is no room at all.
    const Case cases[] = {
        {8192, 8192, 8192, 8192}, {8192, 0, 8192, 0},         {8192, 16383, 8192, 16383},
        {0, 16383, 8192, 0},      {16383, 0, 8192, 16382},    {4096, 16383, 8192, 8191},
        {8192, 8192, 0, 0},       {8192, 8192, 16383, 16383},
    };
    for (const Case& c : cases) {
        synth.reset();
        // This has to be set before the note starts, because the factory passes the pan to the
        // note's constructor.
        factory.pan = c.note_pan;
        cc(0, 10, static_cast<uint8_t>(c.channel_pan >> 7));
        cc(0, 42, static_cast<uint8_t>(c.channel_pan & 0x7F));
        sysex({0xF0, 0x7F, 0x7F, 0x04, 0x02, static_cast<uint8_t>(c.balance & 0x7F),
               static_cast<uint8_t>(c.balance >> 7), 0xF7});
        on(0, 60);
        render();
        const NoteLog& log = *factory.logs.back();
        // The angle between the two gains gives the position whatever the loudness is.
        double theta = std::atan2(log.right, log.left);
        EXPECT_NEAR(theta, (c.position - 1) * 3.14159265358979323846 / 32764, 1e-9)
            << c.channel_pan << " " << c.note_pan << " " << c.balance;
    }
}

TEST_F(MidiSynthTest, LoudnessIsSquareInVolumeExpressionAndMasterVolume) {
    auto gain = [&](uint8_t volume, uint8_t expression, uint8_t master) {
        synth.reset();
        sysex({0xF0, 0x7F, 0x7F, 0x04, 0x01, 0x00, master, 0xF7});
        cc(0, 7, volume);
        // Controllers 39 and 43 are the lower 7 bits of volume and expression. Clearing them makes
        // each value exactly the byte sent times 128.
        cc(0, 39, 0);
        cc(0, 11, expression);
        cc(0, 43, 0);
        on(0, 60);
        render();
        const NoteLog& log = *factory.logs.back();
        // Left and right are the cosine and sine parts of one gain, so their root sum of squares
        // removes the pan.
        return std::hypot(log.left, log.right);
    };
    // volume 100 << 7, expression 127 << 7, master (127 << 7) × 8192 / 16384
    double e = 12800.0 * ((127 << 7) * 8192 / 16384) * (127 << 7) / 4397241253887.0;
    // The divisor in e is 16383^3, the product of the three values at their maximum. Here e is
    // about 0.3846, and the gain is about 2424. Since e is squared, half the volume gives a
    // quarter of the gain, as the next check expects.
    EXPECT_DOUBLE_EQ(gain(100, 127, 127), e * e * 16383);
    EXPECT_NEAR(gain(100, 127, 127) / gain(50, 127, 127), 4.0, 1e-12);
    EXPECT_NEAR(gain(100, 127, 127) / gain(100, 64, 127), std::pow(127.0 / 64, 2), 1e-12);
    EXPECT_NEAR(gain(100, 127, 127) / gain(100, 127, 32), std::pow(127.0 / 32, 2), 1e-12);
}

TEST_F(MidiSynthTest, PedalsAndModulationReachNotes) {
    on(0, 60);
    cc(0, 64, 100);
    cc(0, 66, 90);
    cc(0, 69, 80);
    cc(0, 1, 127);
    synth.short_message(0xD0, 50, 0);
    const NoteLog& first = factory.log(0);
    EXPECT_EQ(first.damper, 100);
    EXPECT_EQ(first.sostenuto, 90);
    EXPECT_EQ(first.freeze, 80);
    EXPECT_EQ(first.tremolo, 50);
    // Full modulation of 16383 would be 64/128, half a semitone. The byte 127 gives 127 << 7 =
    // 16256, so the depth is about 0.496 semitones.
    EXPECT_NEAR(first.vibrato, (127 << 7) * 64 / 2097024.0, 1e-12);
    on(0, 62);  // a new note gets everything but the sostenuto
    const NoteLog& second = factory.log(1);
    EXPECT_EQ(second.damper, 100);
    // A sostenuto pedal holds only the notes sounding when it goes down, so the later note is not
    // told about it and keeps the -1.
    EXPECT_EQ(second.sostenuto, -1);
    EXPECT_EQ(second.freeze, 80);
    EXPECT_EQ(second.tremolo, 50);
    cc(0, 121, 0);  // reset all controllers
    EXPECT_EQ(second.damper, 0);
    EXPECT_EQ(second.tremolo, 0);
    EXPECT_EQ(second.vibrato, 0);
}

TEST_F(MidiSynthTest, RenderDropsFinishedNotesAndCountsEveryNote) {
    std::vector<double> buffer(128, 0.0);
    EXPECT_EQ(synth.render_mix(buffer.data(), 64, 44100), 0);
    for (double v : buffer) EXPECT_EQ(v, 0.0);
    on(0, 60);
    on(0, 62);
    on(1, 64);
    factory.log(0).finished = true;
    // The count includes the note that ends during this block; its entry is gone afterwards, so
    // the next render counts 2.
    EXPECT_EQ(synth.render_mix(buffer.data(), 64, 44100), 3);
    ASSERT_EQ(ch(0).notes().size(), 1u);
    EXPECT_EQ(ch(0).notes()[0].key, 62);
    EXPECT_EQ(synth.render_mix(buffer.data(), 64, 44100), 2);
}

TEST(MidiSynthBadInput, AnyMessagesAreSafe) {
    fm_note_factory bank;
    FmDrumVoice drum;
    drum.voice = default_voice();
    bank.set_drum_program(-1, drum);
    MidiSynth synth(bank);
    // A fixed seed makes a failing run repeatable.
    std::mt19937 rng(1234);
    std::vector<double> buffer(2 * 256, 0.0);
    std::vector<uint8_t> blob;
    for (int round = 0; round < 2000; ++round) {
        synth.short_message(static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng()),
                            static_cast<uint8_t>(rng()));
        blob.resize(rng() % 16);
        for (uint8_t& b : blob) b = static_cast<uint8_t>(rng());
        // Half of the blobs that are not empty get a valid first byte, so the parser is also
        // exercised beyond its first check. The empty test must come first, as blob[0] does not
        // exist in an empty vector.
        if (!blob.empty() && rng() % 2) blob[0] = 0xF0;
        synth.system_exclusive(blob.data(), blob.size());
        if (round % 50 == 0) {
            synth.render_mix(buffer.data(), 256, 44100);
            for (double v : buffer) ASSERT_TRUE(std::isfinite(v));
        }
    }
    // A null pointer with a length and a negative frame count must be turned away before anything
    // is read or written.
    synth.system_exclusive(nullptr, 11);
    synth.render_mix(nullptr, 256, 44100);
    synth.render_mix(buffer.data(), -5, 44100);
}

// Plays a short busy passage on the shared bank and returns the mix.
std::vector<double> play_passage(fm_note_factory& bank) {
    // The synthesizer is local to the call, so each passage starts from the same state and the
    // bank is the one object that callers share.
    MidiSynth synth(bank);
    std::vector<double> out(2 * 8192 * 4, 0.0);
    for (int block = 0; block < 4; ++block) {
        for (int k = 0; k < 8; ++k) {
            synth.short_message(0x90 | (k % 3), static_cast<uint8_t>(40 + 5 * k + block), 100);
        }
        synth.short_message(0xB0, 1, static_cast<uint8_t>(30 * block));
        synth.short_message(0xE1, 0, static_cast<uint8_t>(50 + block));
        synth.render_mix(out.data() + 2 * 8192 * block, 8192, 48000);
        // Notes on one channel are told to stop after each block, so later blocks mix held and
        // released notes.
        synth.short_message(0xB0 | (block % 3), 123, 0);
    }
    return out;
}

TEST(MidiSynthThreads, SynthesizersOnSeveralThreadsShareOnlyTheBank) {
    fm_note_factory bank;
    FmVoice voice = default_voice();
    voice.alg = 4;
    voice.fb = 5;
    voice.ops[2] = {31, 5, 2, 7, 2, 10, 1, 3, 1, 1};
    voice.ops[3] = {31, 4, 2, 7, 2, 0, 1, 1, 5, 2};
    // The bank is filled before the threads start; from then on they use it without a lock, so
    // playing must not change it.
    bank.set_program(0, voice);
    const std::vector<double> reference = play_passage(bank);
    // The vector has its final size before the threads start, because each thread writes through a
    // reference to its own element.
    std::vector<std::vector<double>> results(4);
    std::vector<std::thread> threads;
    for (auto& result : results) {
        threads.emplace_back([&bank, &result] { result = play_passage(bank); });
    }
    for (std::thread& t : threads) t.join();
    // The doubles are compared exactly: the same messages and the same bank must give the same
    // arithmetic, whichever thread runs it.
    for (const auto& result : results) EXPECT_EQ(result, reference);
}

TEST(MidiSynthBadInput, NotesThatNeverEndDoNotGrowWithoutBound) {
    fm_note_factory bank;  // the default voice holds while the key is down
    MidiSynth synth(bank);
    synth.short_message(0xB0, 69, 127);  // freeze: nothing ever fades
    // Each repeat releases the previous note, yet the freeze keeps it sounding. Without a limit
    // this would leave 5000 notes.
    for (int i = 0; i < 5000; ++i) synth.short_message(0x90, 60, 100);
    EXPECT_EQ(synth.note_count(), NotePool::kPolyphony);
    // The newest note must be the one that survives, still held, while older ones make room.
    EXPECT_EQ(synth.channel(0).notes().back().state, NoteState::Held);
    // A drum key without a voice starts nothing, so nothing gives way to it.
    synth.short_message(0x99, 38, 100);
    EXPECT_EQ(synth.note_count(), NotePool::kPolyphony);
    EXPECT_EQ(synth.channel(9).notes().size(), 0u);
}

// With every note of the synthesizer sounding, a new note takes the place of the oldest note
// already released (or cut) that no pedal holds, else of the oldest one a pedal holds, else of
// the oldest of all; notes on other channels count alike.
TEST_F(MidiSynthTest, PolyphonyLimitDropsTheLeastNeededNoteFirst) {
    constexpr int kLimit = NotePool::kPolyphony;
    auto keys_of = [this](int channel) {
        std::vector<int32_t> keys;
        for (const NoteEntry& e : ch(channel).notes()) keys.push_back(e.key);
        return keys;
    };
    // Channel 1 holds its pedal over two released notes (keys 1, 2); channel 2 has one
    // released note without a pedal (key 3), started after them; the rest are held keys.
    cc(1, 64, 127);
    // The pedal goes down before these keys are lifted, so their release leaves them held by it.
    on(1, 1);
    on(1, 2);
    synth.short_message(0x81, 1, 0);
    synth.short_message(0x81, 2, 0);
    on(2, 3);
    synth.short_message(0x82, 3, 0);
    // Fills the remaining places with held keys in turns over channels 3 to 14. The key rises by
    // one per turn, so channel 3 gets 10 first and then 11.
    for (int i = 0; i < kLimit - 3; ++i) on(static_cast<uint8_t>(3 + i % 12), 10 + i / 12);
    ASSERT_EQ(synth.note_count(), kLimit);

    on(0, 100);  // the released note without a pedal goes, although it is not the oldest
    EXPECT_EQ(synth.note_count(), kLimit);
    EXPECT_TRUE(keys_of(2).empty());
    on(0, 101);  // then the oldest the pedal holds
    EXPECT_EQ(keys_of(1), (std::vector<int32_t>{2}));
    on(0, 102);
    EXPECT_TRUE(keys_of(1).empty());
    on(0, 103);  // then the oldest held note: the first on channel 3
    // Key 10, the oldest note left, is gone, and 11 is now first on channel 3. The four new notes
    // on channel 0 are younger and stay.
    EXPECT_EQ(keys_of(3).front(), 11);
    EXPECT_EQ(keys_of(0), (std::vector<int32_t>{100, 101, 102, 103}));
    EXPECT_EQ(synth.note_count(), kLimit);
}

}  // namespace
}  // namespace fmsynth
