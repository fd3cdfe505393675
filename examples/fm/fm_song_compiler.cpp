// Turns a readable FM song source into a song file (.fpy).
//
// Source lines:
//   title TEXT                 the song's title
//   ten-tracks                 play ten tracks: FM 4..6 (tracks 7..9) and the rhythm track 6
//   voice NAME b0 .. b24       an FM voice kept in the song: 25 hex bytes, the operator
//                              registers 0x30..0x8C in register order, then feedback/algorithm
//   track N TEXT               music for track N (0..9); several lines add up
//   # ...                      comment
//   |                          bar line (ignored)
//
// Music text (MML-like; 48 ticks to a quarter note):
//   c d e f g a b   notes, then + or # (sharp) / - (flat), a note value (4 = quarter) or
//                   %TICKS, and dots; r is a rest; without a value the l length is used
//   &               the next note is tied: it changes the pitch without a new key-on
//   oN > <          octave (4 holds middle C)
//   lN              default note value      qN  ticks of silence cut from each note's end
//   vN              volume: FM total level 0 (loudest)..127; SSG 0..15
//   @N  @NAME       built-in voice N (0..19), or a voice defined above
//   tN              tempo in quarter notes per minute
//   [ ... ]N        repeat N times          L   loop point: the track jumps back here at its end
//   pl pr pc        pan left, right, centre (ten-track songs)
//   DN              detune (signed, in frequency steps)
//   yR,V            write register R (port 0) with V
//   rhythm track 6: k (bass drum) s (snare) x (top cymbal) h (hi-hat) m (tom) i (rim);
//                   letters together strike together, then a length: "kh8"; VN is the
//                   rhythm total level (0..63)
#include <cctype>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/song_builder.h"

namespace {

using song_builder::stored_address;

constexpr int kTicksPerWhole = 192;
constexpr uint16_t kEndTarget = 0x10F0;
constexpr uint32_t kBuiltinVoiceBase = 0x900;
constexpr uint32_t kBuiltinVoiceStride = 48;

struct CompileError {
    std::string message;
};

[[noreturn]] void fail(const std::string& message) {
    throw CompileError{message};
}

bool is_fm(int track) {
    return track <= 2 || track >= 7;
}
bool is_ssg(int track) {
    return track >= 3 && track <= 5;
}

// Compiles the music text of one track into its command bytes, placed at `base`.
class TrackCompiler {
  public:
    TrackCompiler(int track, uint32_t base, const std::map<std::string, uint32_t>& voices)
        : track_(track), base_(base), voices_(voices) {}

    std::vector<uint8_t> compile(const std::string& text) {
        text_ = text;
        pos_ = 0;
        while (skip_space()) parse_one();
        if (!loops_.empty()) fail("track " + std::to_string(track_) + ": unclosed [");
        const uint32_t target = loop_point_ ? stored_address(*loop_point_) : kEndTarget;
        emit(3, target & 0xFF, target >> 8);
        return out_;
    }

  private:
    void emit(int op, uint32_t a, uint32_t b) {
        out_.push_back(static_cast<uint8_t>(op));
        out_.push_back(static_cast<uint8_t>(a));
        out_.push_back(static_cast<uint8_t>(b));
    }
    uint32_t here() const { return base_ + static_cast<uint32_t>(out_.size()); }

    bool skip_space() {
        while (pos_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[pos_]))) ++pos_;
        return pos_ < text_.size();
    }
    char peek() { return skip_space() ? text_[pos_] : '\0'; }
    bool peek_digit() {
        return pos_ < text_.size() && (std::isdigit(static_cast<unsigned char>(text_[pos_])) ||
                                       text_[pos_] == '-' || text_[pos_] == '+');
    }
    int number() {
        size_t used = 0;
        int value = 0;
        try {
            value = std::stoi(text_.substr(pos_), &used, 0);
        } catch (...) {
            fail("track " + std::to_string(track_) + ": number expected at '" +
                 text_.substr(pos_, 10) + "'");
        }
        pos_ += used;
        return value;
    }
    int optional_number(int fallback) {
        if (pos_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[pos_]))) {
            return number();
        }
        return fallback;
    }

    // A note value (or %ticks) and dots; the default length when none is given.
    int length() {
        int ticks = default_ticks_;
        if (pos_ < text_.size() && text_[pos_] == '%') {
            ++pos_;
            ticks = number();
        } else if (pos_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[pos_]))) {
            const int value = number();
            if (value <= 0 || kTicksPerWhole % value)
                fail("bad note value " + std::to_string(value));
            ticks = kTicksPerWhole / value;
        }
        int add = ticks;
        while (pos_ < text_.size() && text_[pos_] == '.') {
            ++pos_;
            add /= 2;
            ticks += add;
        }
        if (ticks < 1) fail("note shorter than a tick");
        return ticks;
    }

    // Waits in pieces of at most 255 ticks.
    void wait(int ticks) {
        while (ticks > 0) {
            const int piece = std::min(ticks, 255);
            emit(10, 0, piece);
            ticks -= piece;
        }
    }

    void silence_ssg() { emit(7, 0x07, 1u << (track_ - 3)); }

    void rest(int ticks) {
        if (is_ssg(track_)) {
            silence_ssg();
            wait(ticks);
        } else if (is_fm(track_)) {
            const int first = std::min(ticks, 255);
            emit(1, 0, first);
            wait(ticks - first);
        } else {
            wait(ticks);
        }
    }

    void note(char letter) {
        static const int kSemitones[7] = {9, 11, 0, 2, 4, 5, 7};  // a b c d e f g
        int semitone = kSemitones[letter - 'a'];
        int octave = octave_;
        while (pos_ < text_.size() &&
               (text_[pos_] == '+' || text_[pos_] == '#' || text_[pos_] == '-')) {
            semitone += text_[pos_] == '-' ? -1 : 1;
            ++pos_;
        }
        if (semitone < 0) semitone += 12, --octave;
        if (semitone > 11) semitone -= 12, ++octave;
        if (octave < 0 || octave > 7) fail("note out of range");
        const int ticks = length();
        const bool tied = tie_next_;
        tie_next_ = false;
        const bool legato = peek() == '&';
        const int gate = (legato || ticks - gate_ < 2) ? 0 : gate_;
        const int sounding = ticks - gate;
        const int first = std::min(sounding, 255);
        const uint8_t note_byte = static_cast<uint8_t>(octave << 4 | semitone);
        emit(tied ? 24 : 0, note_byte, first);
        wait(sounding - first);
        if (gate > 0) rest(gate);
    }

    void rhythm_hit(char first) {
        static const std::string kLetters = "ksxhmi";
        uint8_t bits = 0;
        char letter = first;
        for (;;) {
            const size_t bit = kLetters.find(letter);
            bits |= static_cast<uint8_t>(1u << bit);
            if (pos_ < text_.size() && kLetters.find(text_[pos_]) != std::string::npos) {
                letter = text_[pos_++];
            } else {
                break;
            }
        }
        emit(8, 0x10, bits);
        wait(length());
    }

    void parse_one() {
        const char c = text_[pos_++];
        if (track_ == 6 && std::string("ksxhmi").find(c) != std::string::npos) return rhythm_hit(c);
        if (c >= 'a' && c <= 'g') return note(c);
        switch (c) {
            case '|':  // bar line, for the reader
                return;
            case 'r':
                return rest(length());
            case '&':
                tie_next_ = true;
                return;
            case 'o':
                octave_ = number();
                return;
            case '>':
                ++octave_;
                return;
            case '<':
                --octave_;
                return;
            case 'l':
                default_ticks_ = length_of_value(number());
                return;
            case 'q':
                gate_ = number();
                return;
            case 'v':
                if (is_ssg(track_)) {
                    emit(4, number(), 0);
                } else {
                    emit(11, number(), 0);
                }
                return;
            case 'V':
                emit(8, 0x11, number());
                return;
            case '@':
                return voice();
            case 't': {
                const int bpm = number();
                const uint32_t period = static_cast<uint32_t>(std::lround(1560000.0 / bpm));
                emit(9, period & 0xFF, period >> 8);
                return;
            }
            case '[':
                loops_.push_back(here() + 3);
                emit(13, 0, 0);  // count patched at ]
                return;
            case ']': {
                if (loops_.empty()) fail("] without [");
                const uint32_t body = loops_.back();
                loops_.pop_back();
                const int count = optional_number(2);
                out_[body - 3 - base_ + 1] = static_cast<uint8_t>(count);
                emit(14, stored_address(body) & 0xFF, stored_address(body) >> 8);
                return;
            }
            case 'L':
                loop_point_ = here();
                return;
            case 'p': {
                const char side = pos_ < text_.size() ? text_[pos_++] : '\0';
                const int bits = side == 'l' ? 0x80 : side == 'r' ? 0x40 : side == 'c' ? 0xC0 : -1;
                if (bits < 0) fail("pan must be pl, pr or pc");
                emit(16, bits, 0);
                return;
            }
            case 'D': {
                const uint32_t w = static_cast<uint32_t>(0x8000 + number());
                emit(18, w & 0xFF, w >> 8);
                return;
            }
            case 'y': {
                const int reg = number();
                if (pos_ >= text_.size() || text_[pos_] != ',') fail("y needs R,V");
                ++pos_;
                emit(8, reg, number());
                return;
            }
            default:
                fail(std::string("track ") + std::to_string(track_) + ": unexpected '" + c + "'");
        }
    }

    int length_of_value(int value) {
        if (value <= 0 || kTicksPerWhole % value) fail("bad note value " + std::to_string(value));
        return kTicksPerWhole / value;
    }

    void voice() {
        uint32_t address;
        if (pos_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[pos_]))) {
            const int n = number();
            if (n < 0 || n > 19) fail("built-in voices are 0..19");
            address = kBuiltinVoiceBase + kBuiltinVoiceStride * n;
        } else {
            std::string name;
            while (pos_ < text_.size() &&
                   (std::isalnum(static_cast<unsigned char>(text_[pos_])) || text_[pos_] == '_')) {
                name += text_[pos_++];
            }
            const auto it = voices_.find(name);
            if (it == voices_.end()) fail("unknown voice '" + name + "'");
            address = stored_address(it->second);
        }
        emit(2, address & 0xFF, address >> 8);
    }

    int track_;
    uint32_t base_;
    const std::map<std::string, uint32_t>& voices_;
    std::string text_;
    size_t pos_ = 0;
    std::vector<uint8_t> out_;
    int octave_ = 4;
    int default_ticks_ = 48;
    int gate_ = 0;
    bool tie_next_ = false;
    std::vector<uint32_t> loops_;
    std::optional<uint32_t> loop_point_;
};

song_builder::Bytes compile_source(std::istream& in) {
    song_builder::FmSongBuilder song;
    std::vector<std::pair<std::string, std::vector<uint8_t>>> voices;
    std::string tracks[10];
    std::string line;
    int line_number = 0;
    while (std::getline(in, line)) {
        ++line_number;
        const size_t hash = line.find('#');
        if (hash != std::string::npos) line.resize(hash);
        std::istringstream words(line);
        std::string keyword;
        if (!(words >> keyword)) continue;
        if (keyword == "title") {
            std::string title;
            std::getline(words >> std::ws, title);
            song.title(title);
        } else if (keyword == "ten-tracks") {
            song.extended();
        } else if (keyword == "voice") {
            std::string name, byte;
            words >> name;
            std::vector<uint8_t> record;
            while (words >> byte)
                record.push_back(static_cast<uint8_t>(std::stoi(byte, nullptr, 16)));
            if (record.size() != 25)
                fail("line " + std::to_string(line_number) + ": a voice has 25 bytes");
            voices.emplace_back(name, record);
        } else if (keyword == "track") {
            int n = -1;
            words >> n;
            if (n < 0 || n > 9) fail("line " + std::to_string(line_number) + ": tracks are 0..9");
            std::string rest;
            std::getline(words, rest);
            tracks[n] += " " + rest;
        } else {
            fail("line " + std::to_string(line_number) + ": unknown keyword '" + keyword + "'");
        }
    }
    std::map<std::string, uint32_t> voice_positions;
    for (const auto& [name, record] : voices) voice_positions[name] = song.block().append(record);
    for (int t = 0; t < 10; ++t) {
        if (tracks[t].find_first_not_of(' ') == std::string::npos) {
            song.track_word(t, song_builder::kAbsentTrack);
            continue;
        }
        TrackCompiler compiler(t, song.block().size(), voice_positions);
        song.add_track(t, compiler.compile(tracks[t]));
    }
    return song.build();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: fm_song_compiler SOURCE.txt OUT.fpy\n");
        return 2;
    }
    std::ifstream in(argv[1]);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    try {
        const song_builder::Bytes bytes = compile_source(in);
        if (!song_builder::write_file(argv[2], bytes)) {
            std::fprintf(stderr, "cannot write %s\n", argv[2]);
            return 1;
        }
    } catch (const CompileError& e) {
        std::fprintf(stderr, "%s: %s\n", argv[1], e.message.c_str());
        return 1;
    }
    return 0;
}
