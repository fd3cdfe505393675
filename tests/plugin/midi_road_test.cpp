// The decoder on the MIDI road: what it tells the host about a MIDI song, that it forwards
// renders and seeks to the MIDI player (whose own rules tests/midiplayer/ covers), and the
// setting that leaves MIDI songs to another player.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "plugin/decoder.h"
#include "tests/support/host_objects.h"
#include "tests/support/looping_midi_song.h"

using namespace plugin;

namespace {

using song_builder::Bytes;

constexpr uint32_t kRate = 8000;

struct ReleaseDecoder {
    void operator()(QzVestraDecoder* d) const { d->Release(); }
};
using DecoderPtr = std::unique_ptr<QzVestraDecoder, ReleaseDecoder>;

DecoderPtr new_decoder(IHmxConfig* config = nullptr) {
    return DecoderPtr(new QzVestraDecoder(config));
}

struct FormatRecord {
    uint8_t bytes[100] = {};
    explicit FormatRecord(uint32_t rate) { std::memcpy(bytes + 16, &rate, 4); }
};

// Opens a song file through the decoder, as the module does.
bool open_song(QzVestraDecoder& d, const Bytes& song, const char16_t* name) {
    test_host::MemoryFile file(song, name, u"");
    FormatRecord format(kRate);
    return d.open(format.bytes, &file);
}

TEST(MidiRoad, LoopsFromOneSecondToThreeSeconds) {
    DecoderPtr d = new_decoder();
    ASSERT_TRUE(open_song(*d, song_builder::looping_midi_song(), u"loop.mpy"));
    EXPECT_FALSE(d->fm_road());
    EXPECT_NEAR(d->midi_player().loop_start_seconds(), 1.0, 1e-9);
    EXPECT_NEAR(d->midi_player().loop_end_seconds(), 3.0, 1e-9);
    const HmxSongInfo* info = nullptr;
    ASSERT_EQ(d->Select(0, &info), 1);
    const uint64_t length_100ns = info->length_100ns;  // the record is packed
    EXPECT_EQ(length_100ns, 30'000'000u);
    EXPECT_EQ(info->sample_rate, kRate);
    EXPECT_EQ(d->player()->length(), 3u * kRate);

    // Renders and seeks reach the player: the loop end frame is still played, and a seek
    // past the loop end folds back into the loop.
    std::vector<int16_t> frames(2 * 3 * kRate);
    EXPECT_EQ(d->Render(frames.data(), 3 * kRate), 3u * kRate);
    EXPECT_EQ(d->midi_player().position(), 3u * kRate);
    EXPECT_EQ(d->Seek(34 * kRate / 10), 14u * kRate / 10);
    EXPECT_EQ(d->midi_player().position(), 14u * kRate / 10);
}

TEST(MidiRoad, VstSettingLeavesMidiSongsToAnotherPlayer) {
    const Bytes song = song_builder::looping_midi_song();
    for (const int32_t vst : {0, 1}) {
        test_host::ConfigStore config;
        config.set(u"vst", vst);
        DecoderPtr d = new_decoder(&config);
        EXPECT_EQ(open_song(*d, song, u"song.mpy"), vst == 0) << vst;
    }
}

}  // namespace
