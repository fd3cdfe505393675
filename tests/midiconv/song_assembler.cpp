/*
 * Assembles a song from text in two passes. The first reads the source line by line and appends
 * three-byte commands to the current Track, noting labels as offsets within that track and leaving
 * the operands of jumps at zero with a Fixup for each. The second walks the tracks in source
 * order, when their sizes and so their positions in the song are known, fills in the addresses and
 * hands the bytes to the song builder. The song is assigned only on success; a failure leaves it
 * untouched and sets error.
 */
#include "tests/midiconv/song_assembler.h"

#include <charconv>
#include <map>
#include <sstream>

#include "tests/support/song_builder.h"

namespace song_assembler {

namespace {

struct CommandForm {
    std::string_view name;
    uint8_t code;
    int operands;  // numbers after the name, stored as p1, p2
};

// Commands of three bytes whose operands are plain numbers.
constexpr CommandForm kForms[] = {
    {"program", 0x02, 2},     {"volume", 0x05, 2},        {"modulation", 0x06, 1},
    {"bank", 0x07, 2},        {"bend", 0x0B, 2},          {"pan", 0x0C, 2},
    {"reverb-send", 0x11, 1}, {"chorus-send", 0x12, 1},   {"velocity", 0x13, 1},
    {"loop-begin", 0x17, 1},  {"bend-range", 0x1A, 1},    {"expression", 0x22, 1},
    {"control", 0x29, 2},     {"master-volume", 0x04, 1},
};

// The whole text has to be a number, so "12x" is refused. A minus sign is accepted, which lets
// parse_note read octave -1.
bool parse_number(std::string_view text, int& value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

// "C4" = 60, with # for sharps; or a plain number.
bool parse_note(std::string_view text, int& note) {
    if (parse_number(text, note)) return note >= 0 && note < 128;
    static const std::map<char, int> kSteps = {{'C', 0}, {'D', 2}, {'E', 4}, {'F', 5},
                                               {'G', 7}, {'A', 9}, {'B', 11}};
    if (text.empty() || !kSteps.count(text[0])) return false;
    int semitone = kSteps.at(text[0]);
    text.remove_prefix(1);
    if (!text.empty() && text[0] == '#') {
        ++semitone;
        text.remove_prefix(1);
    }
    int octave = 0;
    if (!parse_number(text, octave)) return false;
    // Octave -1 starts at 0, so C4 is 12 * 5 + 0 = 60 and G9 is 127, the highest note; A9 would be
    // 129 and is refused.
    note = 12 * (octave + 1) + semitone;
    return note >= 0 && note < 128;
}

// The line is kept because a missing label is noticed only after the whole source has been read.
struct Fixup {
    size_t at;  // offset of the address operand in the track
    std::string label;
    int line;
};

class Track {
  public:
    std::vector<uint8_t> bytes;
    std::map<std::string, uint32_t> labels;
    std::vector<Fixup> fixups;
    int index = -1;
    int channel = 0;

    // Operands are cut to their low eight bits.
    void add(uint8_t code, int p1 = 0, int p2 = 0) {
        bytes.push_back(code);
        bytes.push_back(static_cast<uint8_t>(p1));
        bytes.push_back(static_cast<uint8_t>(p2));
    }
    // The fixup has to be noted before add, while bytes.size() is still the offset of the command
    // code; the operand begins one byte later.
    void add_address_command(uint8_t code, const std::string& label, int line) {
        fixups.push_back({bytes.size() + 1, label, line});
        add(code);
    }
};

}  // namespace

bool assemble(std::string_view source, std::vector<uint8_t>& song, std::string& error) {
    song_builder::MidiSongBuilder builder;
    std::vector<Track> tracks;
    std::istringstream lines{std::string(source)};
    std::string line;
    int line_number = 0;
    // Returns false so that callers can report and leave in one statement.
    auto fail = [&](const std::string& what) {
        error = "line " + std::to_string(line_number) + ": " + what;
        return false;
    };
    while (std::getline(lines, line)) {
        ++line_number;
        line = line.substr(0, line.find('#'));
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string word; words >> word;) w.push_back(word);
        if (w.empty()) continue;
        if (w[0] == "title") {
            // Taken from the line rather than from the words, so that spaces inside the title
            // survive.
            std::string title = line.substr(line.find("title") + 6);
            // For a title of blanks alone the search gives npos, and npos + 1 is 0, so the title
            // becomes empty.
            title.erase(title.find_last_not_of(" \t\r") + 1);
            builder.title(title);
            continue;
        }
        int n[2] = {0, 0};
        // The result is ignored because labels and note names pass through here too; a word with
        // no leading number leaves its 0.
        for (size_t i = 1; i < w.size() && i <= 2; ++i) parse_number(w[i], n[i - 1]);
        if (w[0] == "version") {
            builder.version(static_cast<uint16_t>(n[0]));
        } else if (w[0] == "track") {
            if (w.size() != 4 || w[2] != "channel") return fail("track N channel C");
            // The channel is the fourth word, beyond the two operands read above.
            parse_number(w[3], n[1]);
            tracks.emplace_back();
            tracks.back().index = n[0];
            tracks.back().channel = n[1];
        } else if (tracks.empty()) {
            return fail("command before the first track");
        } else if (w[0].back() == ':') {
            // A label stands for the command that follows it. Labels belong to their track, so
            // tracks may reuse names; within a track a repeated label takes the later position.
            tracks.back().labels[w[0].substr(0, w[0].size() - 1)] =
                static_cast<uint32_t>(tracks.back().bytes.size());
        } else if (w[0] == "note") {
            int note = 0;
            if (w.size() != 3 || !parse_note(w[1], note)) return fail("note NAME LENGTH");
            tracks.back().add(0x01, note, n[1]);
        } else if (w[0] == "rest" || w[0] == "key-off") {
            // The length goes into the second operand, where a note has its length too.
            tracks.back().add(w[0] == "rest" ? 0x03 : 0x08, 0, n[0]);
        } else if (w[0] == "sustain") {
            tracks.back().add(w.size() > 1 && w[1] == "off" ? 0x15 : 0x14);
        } else if (w[0] == "tempo") {
            // Low byte first: 300 is stored as 0x2C, 0x01.
            tracks.back().add(0x09, n[0] & 0xFF, n[0] >> 8);
        } else if (w[0] == "jump" || w[0] == "loop-end") {
            if (w.size() != 2) return fail(w[0] + " LABEL");
            tracks.back().add_address_command(w[0] == "jump" ? 0x0A : 0x18, w[1], line_number);
        } else if (w[0] == "end") {
            tracks.back().add(0x00);
        } else {
            const CommandForm* form = nullptr;
            for (const CommandForm& f : kForms) {
                if (f.name == w[0]) form = &f;
            }
            if (form == nullptr) return fail("unknown command '" + w[0] + "'");
            if (static_cast<int>(w.size()) != form->operands + 1) return fail("operand count");
            tracks.back().add(form->code, n[0], n[1]);
        }
    }
    // Position in the song of the track being patched. This relies on the builder placing the
    // tracks back to back after the header in the order they are added.
    uint32_t start = song_builder::MidiSongBuilder::kHeaderSize;
    for (Track& t : tracks) {
        for (const Fixup& f : t.fixups) {
            const auto label = t.labels.find(f.label);
            if (label == t.labels.end()) {
                // Points the message at the jump rather than at the last line read.
                line_number = f.line;
                return fail("no label '" + f.label + "' in this track");
            }
            // With a first track of 12 bytes, a label at offset 6 of the second lies at
            // kHeaderSize + 18.
            const uint32_t stored = song_builder::stored_address(start + label->second);
            t.bytes[f.at] = static_cast<uint8_t>(stored);
            t.bytes[f.at + 1] = static_cast<uint8_t>(stored >> 8);
        }
        builder.add_track(t.index, static_cast<uint8_t>(t.channel), t.bytes);
        start += static_cast<uint32_t>(t.bytes.size());
    }
    song = builder.build();
    return true;
}

}  // namespace song_assembler
