// UTF-8 <-> UTF-16 conversion, shared by every platform.
#include "platform/platform.h"

namespace platform {
namespace {

// Converts text one code point at a time between UTF-8 and UTF-16. Both UTF-8 readers run the same
// decoding step and differ only when it fails: one puts in U+FFFD and goes on, the other gives up.
// Paths are joined here too, with the platform's own separator.
constexpr char32_t kReplacement = 0xFFFD;

// Decodes one UTF-8 sequence at bytes[i]; advances i. Returns false for an invalid
// sequence (overlong forms, surrogates and values above U+10FFFF included), consuming
// one byte so that the caller can go on after it.
bool decode_utf8_step(std::string_view bytes, size_t& i, char32_t& out) {
    const auto byte = [&](size_t k) { return static_cast<uint8_t>(bytes[k]); };
    const uint8_t lead = byte(i);
    if (lead < 0x80) {
        out = lead;
        ++i;
        return true;
    }
    int length = 0;
    char32_t value = 0;
    // The smallest value that needs this length. C0 AF would give 0x2F, below 0x80, and is refused
    // as overlong.
    char32_t minimum = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2, value = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, value = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, value = lead & 0x07, minimum = 0x10000;
    } else {
        ++i;
        return false;
    }
    // Must come before the loop below, which reads up to `length` bytes without checking the end.
    if (i + length > bytes.size()) {
        ++i;
        return false;
    }
    for (int k = 1; k < length; ++k) {
        const uint8_t next = byte(i + k);
        if ((next & 0xC0) != 0x80) {
            // Only the lead byte is skipped, since the byte that broke the sequence may start a
            // character: E3 41 gives U+FFFD, then "A".
            ++i;
            return false;
        }
        value = value << 6 | (next & 0x3F);
    }
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        ++i;
        return false;
    }
    out = value;
    i += length;
    return true;
}

void append_utf16(std::u16string& out, char32_t c) {
    if (c < 0x10000) {
        out.push_back(static_cast<char16_t>(c));
    } else {
        // U+1F600 leaves 0xF600 here, which splits into D83D and DE00.
        c -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    }
}

// Expects no surrogates, as it would encode them like any other value; utf16_to_utf8 replaces
// unpaired ones first. U+3042 becomes E3 81 82.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | c >> 6));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | c >> 12));
        out.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | c >> 18));
        out.push_back(static_cast<char>(0x80 | (c >> 12 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

}  // namespace

std::string utf16_to_utf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        const bool high = c >= 0xD800 && c <= 0xDBFF;
        const bool low = c >= 0xDC00 && c <= 0xDFFF;
        if (high && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (high || low) {
            c = kReplacement;  // an unpaired surrogate has no UTF-8 form
        }
        append_utf8(out, c);
    }
    return out;
}

std::u16string utf8_to_utf16(std::string_view text) {
    std::u16string out;
    // Enough for any input: no byte yields more than one unit, and four-byte sequences yield two.
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        char32_t c = 0;
        append_utf16(out, decode_utf8_step(text, i, c) ? c : kReplacement);
    }
    return out;
}

bool decode_utf8_strict(std::string_view bytes, std::u16string& out) {
    // Built apart from `out`, which therefore keeps its old text when a later byte proves invalid.
    std::u16string result;
    result.reserve(bytes.size());
    size_t i = 0;
    while (i < bytes.size()) {
        char32_t c = 0;
        if (!decode_utf8_step(bytes, i, c)) return false;
        append_utf16(result, c);
    }
    out = std::move(result);
    return true;
}

std::u16string join_path(std::u16string_view folder, std::u16string_view name) {
    std::u16string path(folder);
    // An empty folder gets no separator, so the name stays relative instead of pointing at the
    // root.
    if (!path.empty() && path.back() != u'/' && path.back() != kPathSeparator) {
        path.push_back(kPathSeparator);
    }
    path.append(name);
    return path;
}

}  // namespace platform
