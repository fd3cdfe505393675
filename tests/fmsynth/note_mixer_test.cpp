#include "fmsynth/note_mixer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "fmsynth/fm_note.h"

namespace fmsynth {
namespace {

constexpr double kRate = 44100.0;

// A voice of the given connection: slow or fast attacks, decays to a sustain level, and
// amplitude modulation on request, so that groups hold attacking, decaying, held,
// releasing and finished operators at once.
FmVoice voice(int alg, int fb, int ams, int attack) {
    FmVoice v;
    v.alg = alg;
    v.fb = fb;
    v.lfo = 3;
    for (int k = 0; k < 4; ++k) {
        v.ops[k] = {attack + 3 * k, 8 + 3 * k, 4 + k, 6 + 2 * k, 3 + k,
                    6 * k,          k % 4,     k + 1, k,         k == 3 ? ams : 0};
    }
    return v;
}

struct NoteSet {
    std::vector<std::unique_ptr<fm_note>> notes;
    std::vector<MidiChannel::MixEntry> entries;
};

// Enough notes of one connection for a full group of sixteen and a smaller one, fewer of
// others (some generated on their own, some grouped with notes of a connection that shares
// their lanes, with and without amplitude modulation, and a few of one connection with and
// a few without it together), with gains of their own.
NoteSet make_notes() {
    struct Kind {
        FmVoice voice;
        int count;
    };
    const Kind kinds[] = {
        {voice(4, 4, 0, 31), 12}, {voice(4, 4, 0, 9), 9},  {voice(7, 0, 2, 20), 5},
        {voice(0, 7, 0, 25), 4},  {voice(5, 5, 3, 14), 2}, {voice(2, 6, 0, 31), 3},
        {voice(1, 1, 0, 16), 1},  {voice(3, 3, 1, 28), 3}, {voice(6, 2, 0, 22), 3},
        {voice(1, 2, 1, 12), 2},  {voice(2, 3, 3, 26), 1}, {voice(5, 1, 0, 18), 1},
    };
    NoteSet set;
    int n = 0;
    for (const Kind& kind : kinds) {
        for (int i = 0; i < kind.count; ++i, ++n) {
            set.notes.push_back(std::make_unique<fm_note>(kind.voice, 36 + (n * 7) % 60,
                                                          20 + (n * 13) % 108, 8192, 0, 1.0));
        }
    }
    for (size_t j = 0; j < set.notes.size(); ++j) {
        set.entries.push_back(
            {static_cast<int16_t>(j), set.notes[j].get(), 0.3 + 0.01 * j, 0.7 - 0.01 * j, true});
    }
    return set;
}

// What happens to the notes before a block: keys released, notes cut, pedals, vibrato.
enum class Change { None, ReleaseEveryThird, CutEveryFifth, DamperOnSome, VibratoOnOne };

void apply(NoteSet& set, Change change) {
    for (size_t j = 0; j < set.notes.size(); ++j) {
        fm_note& n = *set.notes[j];
        switch (change) {
            case Change::None:
                break;
            case Change::ReleaseEveryThird:
                if (j % 3 == 0) n.release(64);
                break;
            case Change::CutEveryFifth:
                if (j % 5 == 1) n.cut();
                break;
            case Change::DamperOnSome:
                if (j % 4 == 2) n.set_damper(100);
                if (j % 3 != 0) n.release(64);
                break;
            case Change::VibratoOnOne:
                if (j == 4) n.set_vibrato(0.5, 5.0);
                break;
        }
    }
}

TEST(NoteMixer, EveryVectorKernelMixesExactlyThePlainSamples) {
    if (best_note_kernel() == NoteKernel::Plain) GTEST_SKIP() << "no vector kernel here";
    const NoteKernel kernels[] = {NoteKernel::Avx2, NoteKernel::Avx512};
    // Blocks longer and shorter than a window, with a few frames over whole windows.
    const struct {
        int32_t frames;
        Change before;
    } blocks[] = {
        {1000, Change::None},         {5, Change::None},
        {64, Change::None},           {4096, Change::ReleaseEveryThird},
        {77, Change::VibratoOnOne},   {3000, Change::CutEveryFifth},
        {2048, Change::DamperOnSome}, {8192, Change::None},
    };
    for (NoteKernel kernel : kernels) {
        if (kernel > best_note_kernel()) continue;
        NoteSet plain = make_notes(), vector = make_notes();
        NoteMixer plain_mixer, vector_mixer;
        plain_mixer.use_kernel(NoteKernel::Plain);
        vector_mixer.use_kernel(kernel);
        for (const auto& block : blocks) {
            apply(plain, block.before);
            apply(vector, block.before);
            std::vector<double> expected(2 * block.frames, 0.25), actual = expected;
            plain_mixer.render(plain.entries.data(), static_cast<int>(plain.entries.size()),
                               expected.data(), block.frames, kRate);
            vector_mixer.render(vector.entries.data(), static_cast<int>(vector.entries.size()),
                                actual.data(), block.frames, kRate);
            ASSERT_EQ(0,
                      std::memcmp(expected.data(), actual.data(), expected.size() * sizeof(double)))
                << "block of " << block.frames << " frames";
            for (size_t j = 0; j < plain.entries.size(); ++j) {
                ASSERT_EQ(plain.entries[j].sounding, vector.entries[j].sounding) << "note " << j;
            }
        }
    }
}

}  // namespace
}  // namespace fmsynth
