// The decoder's rules that hold whatever the road: the requested rate, and the names it
// derives from the host's file object.
#include <gtest/gtest.h>

#include <cstring>

#include "plugin/decoder.h"
#include "plugin/song_paths.h"

using namespace plugin;

namespace {

TEST(OutputRate, IsTheRequestedRateWithinLimitsElse44100) {
    const struct {
        uint32_t requested;
        uint32_t expected;
    } cases[] = {{7999, 44100},    {8000, 8000},    {48000, 48000},
                 {192000, 192000}, {192001, 44100}, {0, 44100}};
    for (const auto& c : cases) {
        uint8_t record[100] = {};
        std::memcpy(record + 16, &c.requested, 4);
        EXPECT_EQ(QzVestraDecoder::output_rate_from_format(record), c.expected) << c.requested;
    }
    EXPECT_EQ(QzVestraDecoder::output_rate_from_format(nullptr), 44100u);
}

TEST(SongPaths, ChooseNameAndSampleFolder) {
    EXPECT_EQ(choose_song_name(u"C:\\m\\a.fpy", u"a.fpy"), u"C:\\m\\a.fpy");
    EXPECT_EQ(choose_song_name(u"", u"a.fpy"), u"a.fpy");
    EXPECT_EQ(choose_song_name(nullptr, u"a.fpy"), u"a.fpy");

    const struct {
        const char16_t* name;
        const char16_t* folder;
    } cases[] = {
        {u"C:\\music\\a.fpy", u"C:\\music"},
        {u"/home/u/a.fpy", u"/home/u"},
        // The last backslash decides even when slashes follow it.
        {u"C:\\music/sub/a.fpy", u"C:"},
        {u"a.fpy", u"/plugin"},
        {u"", u"/plugin"},
    };
    for (const auto& c : cases) EXPECT_EQ(sample_folder_for(c.name, u"/plugin"), c.folder);
}

}  // namespace
