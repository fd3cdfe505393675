/*
 * Checks the two ways a song's kind is chosen before loading: from the file name's extension, or
 * from the first bytes when the extension is unknown. Both are table or value checks without
 * shared state.
 */
#include <gtest/gtest.h>

#include "song/song_image.h"

using namespace song;

namespace {

TEST(SongKind, FromExtension) {
    struct Case {
        std::u16string_view name;
        SongKind kind;
    };
    const Case cases[] = {
        {u"SONG.FPY2", SongKind::Fpy2},
        {u"a.fpy", SongKind::Fpy},
        {u"C:\\music\\x.MpSmV", SongKind::Mpsmv},
        {u"x.mpw2", SongKind::Mpw2},
        {u"x.mpy", SongKind::Mpy},
        {u"song.fpy2.bak", SongKind::None},
        {u"noextension", SongKind::None},
        {u"", SongKind::None},
        {u".mpy", SongKind::Mpy},
        {u"x.fpy ", SongKind::None},
        {u"x.fp\u00FD", SongKind::None},  // only A-Z fold; other letters must match exactly
    };
    for (const Case& c : cases) {
        EXPECT_EQ(song_kind_from_extension(c.name), c.kind)
            << std::string(c.name.begin(), c.name.end());
    }
}

// All three leading bytes must be 0xEE. Two bytes cannot hold the mark, so a length of 2 gives Mpy
// even though both match, and so does absent data.
TEST(SongKind, UnknownExtensionChoosesByWideMark) {
    const uint8_t wide[] = {0xEE, 0xEE, 0xEE, 0};
    const uint8_t plain[] = {0xEE, 0xEE, 0x00, 0};
    EXPECT_EQ(song_kind_for_unknown_extension(wide, 4), SongKind::Mpw2);
    EXPECT_EQ(song_kind_for_unknown_extension(plain, 4), SongKind::Mpy);
    EXPECT_EQ(song_kind_for_unknown_extension(wide, 2), SongKind::Mpy);
    EXPECT_EQ(song_kind_for_unknown_extension(nullptr, 0), SongKind::Mpy);
}

}  // namespace
