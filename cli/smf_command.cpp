// vestra smf FILE -o OUT.mid [--midimode N]: writes the Standard MIDI File a MIDI song is
// converted into when it is opened, byte for byte.
#include <charconv>
#include <cstdio>
#include <memory>
#include <string_view>
#include <vector>

#include "cli/commands.h"
#include "midiconv/midi_map.h"
#include "midiconv/midi_song_converter.h"
#include "platform/platform.h"
#include "song/song_image.h"

namespace {

constexpr const char* kUsage = "usage: vestra smf FILE -o OUT.mid [--midimode N]";
constexpr int32_t kDefaultMidimode = 4;  // 88map, as the settings default

struct SmfOptions {
    const char* input = nullptr;
    const char* output = nullptr;
    int32_t midimode = kDefaultMidimode;
};

bool parse_int(std::string_view text, int32_t& value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

// 0 = parsed, otherwise the exit code (help printed or wrong usage).
int parse_options(CommandArgs args, SmfOptions& options) {
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string_view a = args[i];
        const bool has_value = i + 1 < args.size();
        if (a == "--help") {
            std::printf("%s\n", kUsage);
            return -1;
        } else if (a == "-o" && has_value) {
            options.output = args[++i];
        } else if (a == "--midimode" && has_value) {
            if (!parse_int(args[++i], options.midimode)) {
                std::fprintf(stderr, "vestra smf: --midimode needs a whole number\n");
                return 2;
            }
        } else if (!a.starts_with("-") && options.input == nullptr) {
            options.input = args[i];
        } else {
            std::fprintf(stderr, "vestra smf: unexpected argument '%s' (%s)\n", args[i], kUsage);
            return 2;
        }
    }
    if (options.input == nullptr || options.output == nullptr) {
        std::fprintf(stderr, "vestra smf: %s\n", kUsage);
        return 2;
    }
    return 0;
}

bool write_bytes(const char* path, const uint8_t* bytes, size_t length) {
    std::FILE* f = std::fopen(path, "wb");
    if (f == nullptr) return false;
    const bool written = std::fwrite(bytes, 1, length, f) == length;
    return std::fclose(f) == 0 && written;
}

}  // namespace

int smf_command(CommandArgs args) {
    SmfOptions options;
    if (const int status = parse_options(args, options); status != 0)
        return status < 0 ? 0 : status;

    const std::u16string path = platform::utf8_to_utf16(options.input);
    std::vector<uint8_t> bytes;
    if (!platform::read_whole_file(path, bytes, SongImage::kMaxFileSize)) {
        std::fprintf(stderr, "vestra smf: cannot read '%s'\n", options.input);
        return 1;
    }
    // The kind is chosen as the decoder chooses it: by extension, else by content.
    const uint32_t length = static_cast<uint32_t>(bytes.size());
    SongKind kind = song_kind_from_extension(path);
    if (kind == SongKind::None) kind = song_kind_for_unknown_extension(bytes.data(), length);
    if (is_fm_kind(kind)) {
        std::fprintf(stderr, "vestra smf: '%s' is an FM song, not a MIDI song\n", options.input);
        return 1;
    }
    auto image = std::make_unique<SongImage>();
    if (!image->load(bytes.data(), length, kind)) {
        std::fprintf(stderr, "vestra smf: '%s' is not a song file\n", options.input);
        return 1;
    }

    const MidiMapChoice map = midi_map_for_midimode(options.midimode);
    auto storage = std::make_unique<MidiConversionStorage>();
    std::vector<uint8_t> smf(MidiSongConverter::kOutputCapacity);
    uint32_t smf_length = 0;
    if (!MidiSongConverter::convert(*image, map.family, map.variant, *storage, smf.data(),
                                    MidiSongConverter::kOutputCapacity, &smf_length)) {
        std::fprintf(stderr, "vestra smf: '%s' could not be converted\n", options.input);
        return 1;
    }
    if (!write_bytes(options.output, smf.data(), smf_length)) {
        std::fprintf(stderr, "vestra smf: cannot write '%s'\n", options.output);
        return 1;
    }
    return 0;
}
