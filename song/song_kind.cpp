// Recognising a song's kind from its file name.
#include "song/song_image.h"

namespace song {

namespace {

char16_t ascii_lower(char16_t c) {
    return (c >= u'A' && c <= u'Z') ? c + (u'a' - u'A') : c;
}

// Whole-text comparison that folds only the letters A-Z.
bool equals_ascii_nocase(std::u16string_view text, std::u16string_view lower_pattern) {
    if (text.size() != lower_pattern.size()) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        if (ascii_lower(text[i]) != lower_pattern[i]) return false;
    }
    return true;
}

}  // namespace

SongKind song_kind_from_extension(std::u16string_view name) {
    const size_t dot = name.rfind(u'.');
    if (dot == std::u16string_view::npos) return SongKind::None;
    const std::u16string_view extension = name.substr(dot);

    struct Entry {
        std::u16string_view extension;
        SongKind kind;
    };
    // Checked in this order, so ".fpy2" is never taken for ".fpy".
    static constexpr Entry kEntries[] = {
        {u".fpy2", SongKind::Fpy2}, {u".fpy", SongKind::Fpy}, {u".mpsmv", SongKind::Mpsmv},
        {u".mpw2", SongKind::Mpw2}, {u".mpy", SongKind::Mpy},
    };
    for (const Entry& e : kEntries) {
        if (equals_ascii_nocase(extension, e.extension)) return e.kind;
    }
    return SongKind::None;
}

SongKind song_kind_for_unknown_extension(const uint8_t* bytes, uint32_t length) {
    if (bytes != nullptr && length >= 3 && bytes[0] == 0xEE && bytes[1] == 0xEE &&
        bytes[2] == 0xEE) {
        return SongKind::Mpw2;
    }
    return SongKind::Mpy;
}

}  // namespace song
