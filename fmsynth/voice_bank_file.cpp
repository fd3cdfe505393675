#include "fmsynth/voice_bank_file.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace fmsynth {
namespace {

// Reads signed decimal integers the way formatted input does: leading white space is
// skipped, then an optional sign and at least one digit. A failed conversion leaves
// the consumed white space and sign behind it.
class NumberReader {
  public:
    // The reader keeps its own copy of the text with a 0 after it: the 0 is neither white
    // space, sign nor digit, so the scanning loops stop at the end without a bounds test of
    // their own (the bank is read at every open; this is most of its cost).
    explicit NumberReader(std::string_view text) : text_(text), end_(text.size()) {}

    bool at_end() const { return pos_ >= end_; }

    // Moves just past the next "@" or "*" (everything else between records is skipped)
    // and returns it; 0 at the end of the text.
    char next_record_mark() {
        const size_t at = next_mark(next_at_, '@');
        const size_t star = next_mark(next_star_, '*');
        const size_t mark = std::min(at, star);
        if (mark >= end_) {
            pos_ = end_;
            return 0;
        }
        pos_ = mark + 1;
        return text_[mark];
    }

    // Converts `count` integers into `out`; false as soon as one fails.
    template <size_t N>
    bool read(std::array<int32_t, N>& out) {
        for (int32_t& value : out) {
            if (!read_one(value)) return false;
        }
        return true;
    }

  private:
    // The files are mostly digits and white space: one table look-up per character.
    enum CharClass : uint8_t { kOther = 0, kSpace = 1, kSign = 2 };
    static constexpr std::array<uint8_t, 256> kClasses = [] {
        std::array<uint8_t, 256> classes{};
        for (unsigned char c : {' ', '\t', '\n', '\v', '\f', '\r'}) classes[c] = kSpace;
        classes['+'] = classes['-'] = kSign;
        return classes;
    }();
    // Also at end_, where the terminating 0 stands (kOther, not a digit).
    uint8_t class_at(size_t i) const { return kClasses[static_cast<unsigned char>(text_[i])]; }
    uint32_t digit_at(size_t i) const { return static_cast<unsigned char>(text_[i]) - '0'; }

    // Where the next c lies at or after the position, remembered so that each mark is
    // searched for once; the text's size when there is none.
    size_t next_mark(size_t& cached, char c) const {
        if (cached != kUnknown && cached >= pos_) return cached;
        const void* found =
            pos_ < end_ ? std::memchr(text_.data() + pos_, c, end_ - pos_) : nullptr;
        cached = found != nullptr
                     ? static_cast<size_t>(static_cast<const char*>(found) - text_.data())
                     : end_;
        return cached;
    }

    bool read_one(int32_t& value) {
        while (class_at(pos_) == kSpace) ++pos_;
        bool negative = false;
        if (class_at(pos_) == kSign) {
            negative = text_[pos_] == '-';
            ++pos_;
        }
        const size_t first_digit = pos_;
        while (text_[pos_] == '0') ++pos_;
        const size_t first_significant = pos_;
        // Wraps on very long numbers; those are told apart by their digit count below.
        uint64_t magnitude = 0;
        for (uint32_t d; (d = digit_at(pos_)) <= 9; ++pos_) magnitude = magnitude * 10 + d;
        if (pos_ == first_digit) return false;
        // Values beyond 32 bits saturate, so they fail every range check. Ten significant
        // digits cannot wrap 64 bits; more are beyond 32 bits whatever they are.
        constexpr int64_t kLimit = int64_t{std::numeric_limits<int32_t>::max()} + 1;
        constexpr size_t kMostExactDigits = 10;
        const int64_t bounded = pos_ - first_significant > kMostExactDigits
                                    ? kLimit
                                    : std::min<int64_t>(static_cast<int64_t>(magnitude), kLimit);
        const int64_t signed_value = negative ? -bounded : bounded;
        value = static_cast<int32_t>(std::clamp<int64_t>(signed_value,
                                                         std::numeric_limits<int32_t>::min(),
                                                         std::numeric_limits<int32_t>::max()));
        return true;
    }

    static constexpr size_t kUnknown = ~size_t{0};
    std::string text_;  // the text and, after it, the 0 that ends every scan
    size_t end_;        // the text's size
    size_t pos_ = 0;
    size_t next_at_ = kUnknown;
    size_t next_star_ = kUnknown;
};

bool read_operators(NumberReader& reader, FmVoice& voice) {
    for (FmOperatorParams& op : voice.ops) {
        std::array<int32_t, 10> v{};
        if (!reader.read(v)) return false;
        op = {v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9]};
    }
    return true;
}

void read_melodic_record(NumberReader& reader, fm_note_factory& factory) {
    std::array<int32_t, 4> head{};
    if (!reader.read(head)) return;
    FmVoice voice;
    voice.alg = head[1];
    voice.fb = head[2];
    voice.lfo = head[3];
    if (!read_operators(reader, voice)) return;
    factory.set_program(head[0], voice);
}

void read_drum_record(NumberReader& reader, fm_note_factory& factory) {
    std::array<int32_t, 7> head{};
    if (!reader.read(head)) return;
    FmDrumVoice drum;
    drum.voice.alg = head[1];
    drum.voice.fb = head[2];
    drum.voice.lfo = head[3];
    drum.key = head[4];
    drum.pan = head[5];
    drum.group = head[6];
    if (!read_operators(reader, drum.voice)) return;
    factory.set_drum_program(head[0], drum);
}

}  // namespace

void load_voice_bank_text(fm_note_factory& factory, std::string_view text) {
    NumberReader reader(text);
    while (!reader.at_end()) {
        const char mark = reader.next_record_mark();
        if (mark == '@') {
            read_melodic_record(reader, factory);
        } else if (mark == '*') {
            read_drum_record(reader, factory);
        }
    }
}

void load_voice_bank(fm_note_factory& factory, std::u16string_view path) {
    std::vector<uint8_t> bytes;
    if (!platform::read_whole_file(path, bytes, kMaxVoiceBankFileSize)) return;
    load_voice_bank_text(
        factory, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace fmsynth
