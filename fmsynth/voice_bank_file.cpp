#include "fmsynth/voice_bank_file.h"

#include <algorithm>
#include <array>
#include <limits>
#include <vector>

#include "platform/platform.h"

namespace fmsynth {
namespace {

// Reads signed decimal integers the way formatted input does: leading white space is
// skipped, then an optional sign and at least one digit. A failed conversion leaves
// the consumed white space and sign behind it.
class NumberReader {
  public:
    explicit NumberReader(std::string_view text) : text_(text) {}

    bool at_end() const { return pos_ >= text_.size(); }
    char next_char() { return text_[pos_++]; }

    // Converts `count` integers into `out`; false as soon as one fails.
    template <size_t N>
    bool read(std::array<int32_t, N>& out) {
        for (int32_t& value : out) {
            if (!read_one(value)) return false;
        }
        return true;
    }

  private:
    static bool is_space(char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
    }
    static bool is_digit(char c) { return c >= '0' && c <= '9'; }

    bool read_one(int32_t& value) {
        while (!at_end() && is_space(text_[pos_])) ++pos_;
        bool negative = false;
        if (!at_end() && (text_[pos_] == '+' || text_[pos_] == '-')) {
            negative = text_[pos_] == '-';
            ++pos_;
        }
        if (at_end() || !is_digit(text_[pos_])) return false;
        // Values beyond 32 bits saturate, so they fail every range check.
        constexpr int64_t kLimit = int64_t{std::numeric_limits<int32_t>::max()} + 1;
        int64_t magnitude = 0;
        while (!at_end() && is_digit(text_[pos_])) {
            magnitude = std::min(magnitude * 10 + (text_[pos_] - '0'), kLimit);
            ++pos_;
        }
        int64_t signed_value = negative ? -magnitude : magnitude;
        value = static_cast<int32_t>(std::clamp<int64_t>(signed_value,
                                                         std::numeric_limits<int32_t>::min(),
                                                         std::numeric_limits<int32_t>::max()));
        return true;
    }

    std::string_view text_;
    size_t pos_ = 0;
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
        char c = reader.next_char();
        if (c == '@') {
            read_melodic_record(reader, factory);
        } else if (c == '*') {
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
