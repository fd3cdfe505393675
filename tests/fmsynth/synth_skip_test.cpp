// Skipping: a synthesizer that skips to a frame and then renders gives, sample for sample,
// what one that rendered all the way gives from that frame on, whatever its notes do
// meanwhile (feedback, the amplitude LFO, vibrato, tremolo, pedals, bends, attacks and
// releases crossing the skip, notes ending inside it).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "fmsynth/fm_note_factory.h"
#include "fmsynth/midi_synth.h"

namespace fmsynth {
namespace {

constexpr double kRate = 44100.0;
constexpr int32_t kFrames = 60000;

struct Message {
    int32_t frame;
    uint8_t status, data1, data2;
};

// Carriers and modulators with every rate in use; `fb`, `lfo` and `ams` as the case asks.
FmVoice voice(int32_t alg, int32_t fb, int32_t lfo, int32_t ams, int32_t ar, int32_t rr) {
    FmVoice v;
    v.alg = alg;
    v.fb = fb;
    v.lfo = lfo;
    for (int k = 0; k < 4; ++k) {
        FmOperatorParams& p = v.ops[k];
        p.ar = k == 0 ? 31 : ar;
        p.dr = 6 + 3 * k;
        p.sr = 2 + k;
        p.rr = k == 3 ? rr : 7;
        p.sl = 2 + k;
        p.tl = k == 3 ? 0 : 20 + 4 * k;
        p.ks = k % 4;
        p.ml = k + 1;
        p.dt = k;
        p.ams = ams;
    }
    return v;
}

// Renders the messages' passage in blocks cut at the messages; up to `skip_to` the frames
// are skipped instead of rendered (and left at 0 in the result).
std::vector<double> play(const FmVoice& v, const std::vector<Message>& messages, int32_t skip_to,
                         std::vector<int>& note_counts) {
    fm_note_factory bank;
    EXPECT_TRUE(bank.set_program(0, v));
    MidiSynth synth(bank);
    std::vector<double> out(2 * static_cast<size_t>(kFrames), 0.0);
    int32_t at = 0;
    auto advance = [&](int32_t to) {
        while (at < to) {
            // Blocks of uneven sizes, the skip's end among the cuts.
            int32_t end = std::min(to, at + 3001);
            if (at < skip_to && end > skip_to) end = skip_to;
            if (at < skip_to) {
                synth.skip(end - at, kRate);
            } else {
                synth.render_mix(out.data() + 2 * at, end - at, kRate);
            }
            at = end;
            note_counts.push_back(synth.note_count());
        }
    };
    for (const Message& m : messages) {
        advance(m.frame);
        synth.short_message(m.status, m.data1, m.data2);
    }
    advance(kFrames);
    return out;
}

TEST(SynthSkip, RenderingAfterASkipGivesTheFramesOfStraightRendering) {
    // Two notes, a third later; keys released at different times.
    const std::vector<Message> notes = {{0, 0x90, 60, 100},   {0, 0x90, 67, 90},
                                        {7000, 0x80, 60, 0},  {11000, 0x90, 72, 110},
                                        {16000, 0x80, 67, 0}, {16000, 0x80, 72, 0}};
    auto with = [&](std::vector<Message> extra) {
        extra.insert(extra.end(), notes.begin(), notes.end());
        std::stable_sort(extra.begin(), extra.end(),
                         [](const Message& a, const Message& b) { return a.frame < b.frame; });
        return extra;
    };
    struct Case {
        const char* name;
        FmVoice voice;
        std::vector<Message> messages;
    };
    const Case cases[] = {
        {"no feedback", voice(4, 0, 0, 0, 31, 7), notes},
        {"feedback into a chain", voice(0, 6, 0, 0, 31, 7), notes},
        {"strongest feedback, every operator heard", voice(7, 7, 0, 0, 31, 7), notes},
        {"amplitude LFO without feedback", voice(7, 0, 5, 3, 31, 7), notes},
        {"amplitude LFO with feedback", voice(5, 3, 6, 2, 31, 7), notes},
        {"slow attacks across the skips", voice(2, 4, 0, 0, 9, 7), notes},
        {"long release", voice(4, 5, 0, 0, 31, 1), notes},
        {"vibrato", voice(1, 3, 0, 0, 31, 7), with({{3000, 0xB0, 1, 100}})},
        {"vibrato without feedback", voice(3, 0, 3, 1, 31, 7), with({{3000, 0xB0, 1, 127}})},
        {"tremolo", voice(6, 2, 0, 0, 31, 7), with({{2000, 0xD0, 90, 0}})},
        {"damper held over the releases", voice(4, 4, 0, 0, 31, 4),
         with({{5000, 0xB0, 64, 127}, {20000, 0xB0, 64, 0}})},
        {"pitch bend", voice(4, 5, 0, 0, 31, 7), with({{4000, 0xE0, 0, 100}, {9000, 0xE0, 5, 20}})},
    };
    // Inside the first notes, at a release, inside a release, after every note ended.
    const int32_t targets[] = {1, 2500, 7000, 17000 + 123, 45000};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int> straight_counts;
        const std::vector<double> straight = play(c.voice, c.messages, 0, straight_counts);
        for (int32_t target : targets) {
            SCOPED_TRACE(target);
            std::vector<int> counts;
            const std::vector<double> heard = play(c.voice, c.messages, target, counts);
            ASSERT_TRUE(
                std::equal(heard.begin() + 2 * target, heard.end(), straight.begin() + 2 * target));
            // Notes end at the same moments (not only silently).
            EXPECT_EQ(counts.back(), straight_counts.back());
        }
    }
}

}  // namespace
}  // namespace fmsynth
