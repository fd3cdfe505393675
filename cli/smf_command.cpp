// vestra smf FILE -o OUT.mid [--midimode N]: writes the Standard MIDI File a MIDI song is
// converted into when it is opened, byte for byte.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "cli/command_tables.h"
#include "cli/commands.h"
#include "cli/song_input.h"
#include "midiconv/midi_map.h"
#include "midiconv/midi_song_converter.h"
#include "platform/platform.h"
#include "song/song_image.h"

namespace cli {

namespace {

constexpr int32_t kDefaultMidimode = 4;  // 88map, as the settings default

// Filled by parse_options; input and output are set only when it returns 0.
struct SmfOptions {
    std::string input;
    std::string output;
    int32_t midimode = kDefaultMidimode;
};

// 0 = parsed, otherwise the exit code (help printed or wrong usage).
int parse_options(CommandArgs argv, SmfOptions& options) {
    const cli::CommandTable& table = cli::smf_table();
    cli::ParsedArgs args;
    // Help is a success that must still end the command, so it needs a value apart from 0;
    // smf_command turns the -1 back into exit code 0.
    if (const auto stop = cli::read_command_line(table, argv, args))
        return *stop == 0 ? -1 : *stop;  // -1: help printed
    std::string error;
    if (args.has("--midimode")) {
        const auto v = cli::whole_number_in(args, "--midimode", 0, 19, error);
        if (!v) {
            std::fprintf(stderr, "vestra smf: %s\n", error.c_str());
            return 2;
        }
        options.midimode = static_cast<int32_t>(*v);
    }
    // Exactly one song and an explicit output are required; there is no default output name.
    if (args.files.size() != 1 || !args.has("-o")) {
        std::fprintf(stderr, "usage: vestra smf %.*s\n", int(table.synopsis.size()),
                     table.synopsis.data());
        return 2;
    }
    options.input = args.files[0];
    options.output = *args.value("-o");
    return 0;
}

bool write_bytes(const char* path, const uint8_t* bytes, size_t length) {
    std::FILE* f = std::fopen(path, "wb");
    if (f == nullptr) return false;
    const bool written = std::fwrite(bytes, 1, length, f) == length;
    // fclose comes first in the condition so that the file is closed even after a short write. Its
    // result counts because buffered bytes may reach the disk only then, and a full disk can show
    // up this late.
    return std::fclose(f) == 0 && written;
}

}  // namespace

// Reads the song, turns away what is not a MIDI song, loads the image, converts it in memory and
// only then opens the output, so a song that cannot be converted leaves an existing output file
// untouched. Returns 2 for wrong usage and 1 for any later failure.
int smf_command(CommandArgs args) {
    SmfOptions options;
    if (const int status = parse_options(args, options); status != 0)
        return status < 0 ? 0 : status;

    cli::SongInput input;
    std::string error;
    if (!cli::read_song_input(options.input, input, error)) {
        std::fprintf(stderr, "vestra smf: %s\n", error.c_str());
        return 1;
    }
    if (!input.smf && input.fm()) {
        std::fprintf(stderr, "vestra smf: %s is an FM song, not a MIDI song\n",
                     options.input.c_str());
        return 1;
    }
    if (input.smf) {
        std::fprintf(stderr, "vestra smf: %s is a Standard MIDI File already\n",
                     options.input.c_str());
        return 1;
    }
    const std::vector<uint8_t>& bytes = input.bytes;
    const auto length = static_cast<uint32_t>(bytes.size());
    const song::SongKind kind = input.kind;
    // The image and the conversion storage below are allocated on the heap, which keeps them off
    // the stack whatever their size.
    auto image = std::make_unique<song::SongImage>();
    if (!image->load(bytes.data(), length, kind)) {
        std::fprintf(stderr, "vestra smf: not a song file: %s (too short for its kind)\n",
                     options.input.c_str());
        return 1;
    }

    const midiconv::MidiMapChoice map = midiconv::midi_map_for_midimode(options.midimode);
    auto storage = std::make_unique<midiconv::MidiConversionStorage>();
    // Sized for the largest result the converter is allowed to produce; smf_length then tells how
    // many of these bytes belong to the file, and only those are written.
    std::vector<uint8_t> smf(midiconv::MidiSongConverter::kOutputCapacity);
    uint32_t smf_length = 0;
    if (!midiconv::MidiSongConverter::convert(*image, map.family, map.variant, *storage, smf.data(),
                                              midiconv::MidiSongConverter::kOutputCapacity,
                                              &smf_length)) {
        std::fprintf(stderr, "vestra smf: %s could not be converted\n", options.input.c_str());
        return 1;
    }
    if (!write_bytes(options.output.c_str(), smf.data(), smf_length)) {
        // Saved before remove, which may set errno itself and so hide the reason for the failed
        // write. The removal keeps a half-written file from passing for a finished one.
        const int why = errno;
        std::remove(options.output.c_str());
        std::fprintf(stderr, "vestra smf: cannot write %s: %s\n", options.output.c_str(),
                     std::strerror(why));
        return 1;
    }
    return 0;
}

}  // namespace cli
