// The decoder's FM road: an FM song opened through the decoder plays on the FM player in
// the configured mode, and the host learns its rate and length.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "plugin/decoder.h"
#include "tests/support/host_objects.h"
#include "tests/support/song_builder.h"

using namespace plugin;

namespace {

using song_builder::FmSongBuilder;

struct ReleaseDecoder {
    void operator()(QzVestraDecoder* d) const { d->Release(); }
};
using DecoderPtr = std::unique_ptr<QzVestraDecoder, ReleaseDecoder>;

struct FormatRecord {
    uint8_t bytes[100] = {};
    explicit FormatRecord(uint32_t rate) { std::memcpy(bytes + 16, &rate, 4); }
};

// One FM note of 40 ticks on track 0, then the end.
std::vector<uint8_t> note_song() {
    FmSongBuilder b;
    b.add_track(0, {2, 0x00, 0x09, 11, 0x08, 0, 0, 0x45, 40, 3, 0xF0, 0x10});
    return b.build();
}

class FmRoad : public ::testing::Test {
  protected:
    void SetUp() override {
        // No per-song override files from the machine running the tests.
        setenv("LOCALAPPDATA", "/nonexistent-qzvestra-test", 1);
        setenv("XDG_DATA_HOME", "/nonexistent-qzvestra-test", 1);
    }

    DecoderPtr open(const std::vector<uint8_t>& song, const char16_t* name, uint32_t rate,
                    int fmmode) {
        config_.set(u"fmmode", fmmode);
        DecoderPtr d(new QzVestraDecoder(&config_));
        test_host::MemoryFile file(song, name, u"");
        FormatRecord format(rate);
        if (!d->open(format.bytes, &file)) return nullptr;
        return d;
    }

    const HmxSongInfo& info(QzVestraDecoder& d) {
        const HmxSongInfo* out = nullptr;
        EXPECT_EQ(d.Select(1, &out), 1);
        return *out;
    }

    test_host::ConfigStore config_;
};

TEST_F(FmRoad, SongInformationCarriesTheMeasuredLength) {
    // 42 ticks: the note's 40, the tick that ends the track and the one that finds none.
    struct Case {
        uint32_t requested, rate;
    };
    for (const Case& c : {Case{44100, 44100}, Case{8000, 8000}, Case{7999, 44100}}) {
        DecoderPtr d = open(note_song(), u"/songs/note.fpy", c.requested, 2);
        ASSERT_TRUE(d);
        const HmxSongInfo& i = info(*d);
        const uint64_t frames = uint64_t{42} * 13000 * c.rate / 1248000;
        EXPECT_EQ(i.sample_rate, c.rate);
        EXPECT_EQ(i.rate_div_100, c.rate / 100);
        EXPECT_EQ(i.bits_per_sample, 16u);
        EXPECT_EQ(i.channels, 2u);
        const uint64_t length_100ns = i.length_100ns;  // the record is packed
        EXPECT_EQ(length_100ns, (frames * 10'000'000 + c.rate - 1) / c.rate);
        EXPECT_EQ(d->player()->length(), frames);
    }
}

TEST_F(FmRoad, RenderAndSeekGoToThePlayer) {
    DecoderPtr d = open(note_song(), u"note.fpy", 44100, 2);
    ASSERT_TRUE(d);
    const uint64_t length = d->player()->length();
    std::vector<int16_t> first(2 * 2000), again(2 * 2000);
    ASSERT_EQ(d->Render(first.data(), 2000), 2000u);
    int peak = 0;
    for (int16_t v : first) peak = std::max(peak, std::abs(int{v}));
    EXPECT_GT(peak, 500);
    EXPECT_EQ(d->Seek(length), 0u);  // wraps to the start
    ASSERT_EQ(d->Render(again.data(), 2000), 2000u);
    EXPECT_EQ(first, again);
    // The song ends: one more full block, then nothing.
    std::vector<int16_t> rest(2 * length);
    EXPECT_EQ(d->Render(rest.data(), static_cast<uint32_t>(length)), length);
    EXPECT_EQ(d->Render(rest.data(), 100), 0u);
}

TEST_F(FmRoad, ModeSettingChoosesTheSound) {
    // The beeper's square wave has a fixed amplitude of 5200 x 0.6.
    DecoderPtr beep = open(note_song(), u"note.fpy", 44100, 0);
    ASSERT_TRUE(beep);
    std::vector<int16_t> buf(2 * 1000);
    ASSERT_EQ(beep->Render(buf.data(), 1000), 1000u);
    for (int16_t v : buf) EXPECT_EQ(std::abs(int{v}), 3120);
    DecoderPtr chip = open(note_song(), u"note.fpy", 44100, 1);
    ASSERT_TRUE(chip);
    ASSERT_EQ(chip->Render(buf.data(), 1000), 1000u);
    EXPECT_NE(std::abs(int{buf[1000]}), 3120);
}

TEST_F(FmRoad, EmptyFmSongLastsOneTick) {
    FmSongBuilder b;
    DecoderPtr d = open(b.build(), u"empty.fpy", 44100, 2);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->player()->length(), 459u);
}

}  // namespace
