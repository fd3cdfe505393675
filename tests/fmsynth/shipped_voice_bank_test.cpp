// The voice bank we ship: every General MIDI program and every key of the GS standard kit
// is there, audible, unclipped, of even loudness, and shaped like its family; no two
// programs share a voice, and a drum rings the same whatever the length of its note.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <string>

#include "fmsynth/fm_note_factory.h"
#include "fmsynth/midi_synth.h"
#include "fmsynth/voice_bank_file.h"
#include "platform/platform.h"
#include "tests/fmsynth/render_helpers.h"

namespace fmsynth {
namespace {

using testing::kRate;

constexpr int kMiddleC = 60;
constexpr int kFirstDrumKey = 27;  // High Q
constexpr int kLastDrumKey = 87;   // Open Surdo

std::u16string bank_path() {
    return platform::utf8_to_utf16(QZ_SHIPPED_VOICE_BANK);
}

// Families whose notes must die away while the key is held, and those that must hold.
bool is_percussive(int program) {
    static const std::set<int> kPrograms = [] {
        std::set<int> s;
        for (int p = 0; p <= 15; ++p) s.insert(p);                               // pianos, mallets
        for (int p : {24, 25, 26, 27, 28, 31, 32, 33, 34, 36, 37}) s.insert(p);  // plucked
        for (int p : {45, 46, 47, 55}) s.insert(p);    // pizzicato, harp, timpani, hit
        for (int p = 104; p <= 108; ++p) s.insert(p);  // plucked ethnic, kalimba
        for (int p = 112; p <= 118; ++p) s.insert(p);  // percussive
        return s;
    }();
    return kPrograms.count(program) != 0;
}

bool is_sustained(int program) {
    return (program >= 16 && program <= 23) || (program >= 40 && program <= 44) ||
           (program >= 48 && program <= 54) || (program >= 56 && program <= 95) ||
           (program >= 109 && program <= 111);
}

struct Measurement {
    double punch_db;     // loudest 50 ms in the first half second
    double loudness_db;  // RMS of the first second
    double peak;
    double decay_db;  // loudest early window minus the window at two seconds
    double hold_db;   // window at one second minus the window at two seconds
    double offset;    // mean of the first second relative to its RMS
};

double relative_offset(const std::vector<double>& s, double seconds) {
    const size_t n = 2 * static_cast<size_t>(seconds * testing::kRate);
    double sum = 0;
    for (size_t i = 0; i < n; ++i) sum += s[i];
    const double rms = std::pow(10.0, testing::rms_db(s, 0, seconds) / 20);
    return std::abs(sum / static_cast<double>(n)) / rms;
}

Measurement measure(fm_note_factory& bank, uint8_t channel, int program, int key) {
    MidiSynth synth(bank);
    synth.short_message(0xC0 | channel, static_cast<uint8_t>(program), 0);
    synth.short_message(0x90 | channel, static_cast<uint8_t>(key), 127);
    std::vector<double> s = testing::render(synth, 2.1);
    return {testing::loudest_window_db(s, 0, 0.5),
            testing::rms_db(s, 0, 1.0),
            testing::peak(s),
            testing::loudest_window_db(s, 0, 0.5) - testing::rms_db(s, 1.95, 2.0),
            testing::rms_db(s, 1.0, 1.1) - testing::rms_db(s, 2.0, 2.1),
            relative_offset(s, 1.0)};
}

class ShippedVoiceBank : public ::testing::Test {
  protected:
    void SetUp() override { load_voice_bank(bank_, bank_path()); }
    fm_note_factory bank_;
};

TEST_F(ShippedVoiceBank, HasEveryProgramAndPercussionKey) {
    for (int program = 0; program < 128; ++program) {
        EXPECT_EQ(bank_.melodic_bank().count(program), 1u) << "program " << program;
    }
    for (int key = kFirstDrumKey; key <= kLastDrumKey; ++key) {
        EXPECT_EQ(bank_.drum_bank().count(key), 1u) << "drum key " << key;
    }
    EXPECT_EQ(bank_.drum_bank().at(42).group, bank_.drum_bank().at(46).group);
    EXPECT_EQ(bank_.drum_bank().at(44).group, bank_.drum_bank().at(46).group);
    EXPECT_NE(bank_.drum_bank().at(46).group, 0);
}

std::array<int32_t, 43> voice_numbers(const FmVoice& v) {
    std::array<int32_t, 43> n{v.alg, v.fb, v.lfo};
    size_t i = 3;
    for (const FmOperatorParams& op : v.ops) {
        for (int32_t x : {op.ar, op.dr, op.sr, op.rr, op.sl, op.tl, op.ks, op.ml, op.dt, op.ams})
            n[i++] = x;
    }
    return n;
}

TEST_F(ShippedVoiceBank, EveryProgramHasAVoiceOfItsOwn) {
    std::map<std::array<int32_t, 43>, int> first_program;
    for (int program = 0; program < 128; ++program) {
        auto [it, inserted] =
            first_program.emplace(voice_numbers(bank_.melodic_bank().at(program)), program);
        EXPECT_TRUE(inserted) << "program " << program << " repeats program " << it->second;
    }
}

TEST_F(ShippedVoiceBank, MelodicProgramsAreAudibleEvenAndShapedByFamily) {
    std::vector<Measurement> m(128);
    for (int p = 0; p < 128; ++p) m[p] = measure(bank_, 0, p, kMiddleC);

    std::vector<double> loudness;
    for (const Measurement& x : m) loudness.push_back(x.loudness_db);
    std::nth_element(loudness.begin(), loudness.begin() + 64, loudness.end());
    const double median = loudness[64];

    if (FILE* f = std::fopen("voice_bank_loudness.txt", "w")) {
        std::fprintf(f, "program loudness_db peak decay_2s_db hold_1s_db (median %.1f dB)\n",
                     median);
        for (int p = 0; p < 128; ++p) {
            std::fprintf(f, "%3d %7.1f %6.3f %6.1f %6.1f\n", p, m[p].loudness_db, m[p].peak,
                         m[p].decay_db, m[p].hold_db);
        }
        std::fclose(f);
    }

    for (int p = 0; p < 128; ++p) {
        SCOPED_TRACE("program " + std::to_string(p));
        EXPECT_GT(m[p].loudness_db, -60.0);
        EXPECT_LT(m[p].peak, 1.0);
        EXPECT_NEAR(m[p].loudness_db, median, 9.0);
        // A detuned carrier drifting against its modulator leaves a slow wobble that
        // shows up as a large offset.
        EXPECT_LT(m[p].offset, 0.25);
        if (is_percussive(p)) {
            EXPECT_GE(m[p].decay_db, 20.0);
        }
        if (is_sustained(p)) {
            EXPECT_NEAR(m[p].hold_db, 0.0, 6.0);
        }
    }
}

TEST_F(ShippedVoiceBank, PercussionKeysAreAudibleAndUnclipped) {
    if (FILE* f = std::fopen("voice_bank_drums.txt", "w")) {
        for (int key = kFirstDrumKey; key <= kLastDrumKey; ++key) {
            Measurement m = measure(bank_, 9, 0, key);
            std::fprintf(f, "%3d %7.1f %6.3f %7.1f\n", key, m.loudness_db, m.peak, m.punch_db);
        }
        std::fclose(f);
    }
    for (int key = kFirstDrumKey; key <= kLastDrumKey; ++key) {
        SCOPED_TRACE("drum key " + std::to_string(key));
        Measurement m = measure(bank_, 9, 0, key);
        EXPECT_GT(m.loudness_db, -60.0);
        EXPECT_LT(m.peak, 1.0);
    }
}

// One drum hit on channel 10 whose note-off comes after `hold` seconds.
std::vector<double> drum_hit(fm_note_factory& bank, int key, double hold, double seconds) {
    MidiSynth synth(bank);
    synth.short_message(0x99, static_cast<uint8_t>(key), 100);
    std::vector<double> s = testing::render(synth, hold);
    synth.short_message(0x89, static_cast<uint8_t>(key), 0);
    std::vector<double> rest = testing::render(synth, seconds - hold);
    s.insert(s.end(), rest.begin(), rest.end());
    return s;
}

// Drum parts come with every note length from one tick to a beat: a drum has to ring by
// its own envelope, not stop at its note-off.
TEST_F(ShippedVoiceBank, DrumsRingTheSameForATickAndForABeat) {
    constexpr double kTick = 0.5 / 480, kBeat = 0.5, kAt = 0.3;
    for (int key = kFirstDrumKey; key <= kLastDrumKey; ++key) {
        SCOPED_TRACE("drum key " + std::to_string(key));
        const std::vector<double> tick = drum_hit(bank_, key, kTick, kBeat + 0.1);
        const std::vector<double> beat = drum_hit(bank_, key, kBeat, kBeat + 0.1);
        // Levels far below the hit count as silence: both have died away.
        const double floor = testing::loudest_window_db(beat, 0, 0.1) - 50;
        EXPECT_NEAR(std::max(testing::rms_db(tick, kAt, kAt + 0.05), floor),
                    std::max(testing::rms_db(beat, kAt, kAt + 0.05), floor), 3.0);
    }
}

}  // namespace
}  // namespace fmsynth
