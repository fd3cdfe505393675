// Mixing sample voices over a stretch of frames, as the extra tracks do per block, against
// mixing them one frame at a time: the sums must be the same doubles, and the voices must
// end and keep their order alike.
#include "fmplayer/pcm_voice.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

using namespace fmplayer;

namespace {

std::shared_ptr<const PcmSample> ramp(size_t length, int16_t start) {
    auto sample = std::make_shared<PcmSample>();
    sample->rate = 22050;
    for (size_t i = 0; i < length; ++i) {
        sample->samples.push_back(static_cast<int16_t>(start + static_cast<int>(i * 97 % 20000)));
    }
    return sample;
}

struct Case {
    const char* what;
    int voices;
    uint32_t frames;
    size_t shortest;  // the first voice's sample length; the others grow from it
};

TEST(PcmVoices, AStretchMixesAsFrameByFrame) {
    const Case cases[] = {
        {"one voice, a few frames past a window", 1, 67, 100000},
        {"four voices, whole windows", 4, 256, 100000},
        {"five voices, three frames past four", 5, 131, 100000},
        {"seven voices ending one after another", 7, 600, 150},
        {"eleven voices, the first ending at once", 11, 300, 2},
        {"sixteen voices, a long stretch", 16, 4096, 3000},
    };
    for (const Case& c : cases) {
        std::vector<PcmSampleSlot> slots(4);
        slots[0].sample = ramp(c.shortest, -9000);
        slots[1].sample = ramp(c.shortest * 3 + 5, 400);
        slots[2].sample = ramp(c.shortest * 7 + 1, -20000);
        // Slot 3 holds nothing: its voices end at once.
        std::vector<PcmVoice> voices;
        for (int j = 0; j < c.voices; ++j) {
            const int32_t slot = j % 5 == 4 ? 3 : j % 3;
            voices.push_back(make_pcm_voice(j, slot, static_cast<uint8_t>(40 + 7 * j), 22050, 44100,
                                            static_cast<uint8_t>(j * 13)));
            voices.back().position = 0.37 * j;
        }
        std::vector<PcmVoice> by_frame = voices;
        std::vector<double> expected(2 * c.frames), actual(2 * c.frames);
        for (uint32_t i = 0; i < c.frames; ++i) {
            expected[2 * i] = actual[2 * i] = 0.001 * i;
            expected[2 * i + 1] = actual[2 * i + 1] = -0.002 * i;
        }
        for (uint32_t i = 0; i < c.frames; ++i) {
            mix_pcm_voices(by_frame, slots, expected.data() + 2 * i, 1);
        }
        mix_pcm_voices(voices, slots, actual.data(), c.frames);
        EXPECT_EQ(0, std::memcmp(expected.data(), actual.data(), expected.size() * sizeof(double)))
            << c.what;
        ASSERT_EQ(by_frame.size(), voices.size()) << c.what;
        for (size_t j = 0; j < voices.size(); ++j) {
            EXPECT_EQ(by_frame[j].track, voices[j].track) << c.what;
            EXPECT_EQ(by_frame[j].position, voices[j].position) << c.what;
        }
    }
}

}  // namespace
