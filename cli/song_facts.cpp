/*
 * Collects what can be told about a song and prints it as text or as JSON. gather_song_facts reads
 * the file, takes header fields from the bytes or the song image, and asks an opened decoder for
 * length and loop. The result travels in one SongFacts, whose optional fields stay empty when the
 * decoder gives no answer. Both printers only read it and branch on smf first, because the image
 * is loaded only for the other kinds.
 */
#include "cli/song_facts.h"

#include <cstdio>
#include <memory>
#include <vector>

#include "cli/song_input.h"
#include "midiconv/midi_song_converter.h"
#include "midiplayer/loop_window.h"
#include "platform/platform.h"
#include "plugin/decoder.h"
#include "plugin/settings.h"
#include "sequencer/smf_sequencer.h"

namespace cli {

const char* kind_name(song::SongKind kind) {
    switch (kind) {
        case song::SongKind::Fpy:
            return "fpy";
        case song::SongKind::Mpy:
            return "mpy";
        case song::SongKind::Mpw2:
            return "mpw2";
        case song::SongKind::Mpsmv:
            return "mpsmv";
        case song::SongKind::Fpy2:
            return "fpy2";
        default:
            return "none";
    }
}

// Tries Shift-JIS, then strict UTF-8, and escapes control characters in the decoded text. If
// neither fits, the raw bytes are shown, with everything outside printable ASCII as hex: the bytes
// 41 FF become A\xFF.
std::string display_title(std::string_view raw) {
    std::u16string wide;
    // Songs keep their titles in Shift-JIS; plain ASCII reads the same either way.
    if (platform::decode_shift_jis(raw, wide) || platform::decode_utf8_strict(raw, wide)) {
        return printable_text(platform::utf16_to_utf8(wide));
    }
    std::string shown;
    for (unsigned char c : raw) {
        if (c >= 0x20 && c < 0x7F) {
            shown.push_back(static_cast<char>(c));
        } else {
            // Backslash, x, two digits and the terminating zero make five.
            char hex[5];
            std::snprintf(hex, sizeof(hex), "\\x%02X", c);
            shown += hex;
        }
    }
    return shown;
}

namespace {

// Fills in length and loop from an open decoder. Each part stays unset when it is not available,
// so a missing loop means that the song has none or that its markers are not valid.
void take_length(const plugin::ComRef<plugin::QzVestraDecoder>& decoder, SongFacts& facts) {
    SongLength song_length;
    if (read_song_length(decoder.get(), song_length)) facts.length = song_length;
    if (decoder->fm_road()) {
        const song::SongLoop loop = decoder->player()->loop();
        // FM loops come in frames and need the rate to become seconds: frame 88200 at 44100 Hz is
        // 2.0 s. The test for 0 guards the division when no rate was read.
        if (loop.loops() && song_length.rate != 0) {
            facts.loop_start_seconds = static_cast<double>(loop.start_frame) / song_length.rate;
            facts.loop_end_seconds = static_cast<double>(loop.end_frame) / song_length.rate;
        }
    } else {
        // A MIDI song's loop as its markers give it, in seconds.
        const midiplayer::MidiSongPlayer& midi = decoder->midi_player();
        if (midiplayer::loop_markers_valid(midi.loop_start_seconds(), midi.loop_end_seconds())) {
            facts.loop_start_seconds = midi.loop_start_seconds();
            facts.loop_end_seconds = midi.loop_end_seconds();
        }
    }
}

}  // namespace

// The two roads treat a refusal by the decoder differently. For a Standard MIDI File it is an
// error, as little else could be shown; for the other kinds the image already holds title and
// tracks, so the result is true with length left empty.
bool gather_song_facts(const char* path, PluginHost& host, SongFacts& facts, std::string& error) {
    SongInput input;
    if (!read_song_input(path, input, error)) return false;
    facts.file = path;
    if (input.smf) {
        facts.smf = true;
        // A complete header chunk takes 14 bytes: 8 for its name and size, then format, track
        // count and time division with 2 bytes each, high byte first. A shorter file leaves both
        // numbers at 0.
        if (input.bytes.size() >= 14) {
            facts.smf_format = input.bytes[8] << 8 | input.bytes[9];
            facts.smf_tracks = input.bytes[10] << 8 | input.bytes[11];
        }
        const plugin::ComRef<plugin::QzVestraDecoder> decoder = host.open_smf(input.bytes, 0);
        if (!decoder) {
            error = smf_refusal(input);
            return false;
        }
        take_length(decoder, facts);
        return true;
    }
    const auto length = static_cast<uint32_t>(input.bytes.size());
    if (!facts.image.load(input.bytes.data(), length, input.kind)) {
        error = std::string("not a song file: ") + path + " (too short for its kind)";
        return false;
    }
    facts.title = display_title(facts.image.title_text());

    // Moves the bytes out of input, so the image has to be loaded before this line and input.bytes
    // must not be used after it.
    SongFile file(std::move(input.bytes), platform::utf8_to_utf16(path));
    if (const plugin::ComRef<plugin::QzVestraDecoder> decoder = host.open(file, 0))
        take_length(decoder, facts);
    return true;
}

namespace {

// The same words as the render command's refusal.
constexpr const char* kCannotPlay = "the plug-in cannot play this song";

// Counts the tracks in use first because the heading shows that number. Empty tracks are left out,
// but the others keep their original index, so the numbers listed may have gaps.
void print_tracks_text(const char* heading, const song::SongTrack* tracks, int count) {
    int used = 0;
    for (int i = 0; i < count; ++i) used += tracks[i].empty ? 0 : 1;
    std::printf("  %-13s %d (%d in use)\n", heading, count, used);
    for (int i = 0; i < count; ++i) {
        if (tracks[i].empty) continue;
        std::printf("    %2d  start 0x%06X  channel %d\n", i, tracks[i].start, tracks[i].channel);
    }
}

std::string json_string(std::string_view text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(static_cast<char>(c));
        } else if (c < 0x20) {
            // Backslash, u, four digits and the terminating zero make seven.
            char esc[7];
            std::snprintf(esc, sizeof(esc), "\\u%04X", c);
            out += esc;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out + "\"";
}

// Unlike the text listing this keeps empty tracks, marked by a flag, so that an element's position
// in the array is its track number. A count of 0 gives [].
std::string json_tracks(const song::SongTrack* tracks, int count) {
    std::string out = "[";
    for (int i = 0; i < count; ++i) {
        char item[96];
        std::snprintf(item, sizeof(item), "%s{\"start\":%d,\"channel\":%d,\"empty\":%s}",
                      i ? "," : "", tracks[i].start, tracks[i].channel,
                      tracks[i].empty ? "true" : "false");
        out += item;
    }
    return out + "]";
}

// An unset value becomes null, so the key is still there for a reader of the JSON.
std::string json_optional_seconds(const std::optional<double>& v) {
    if (!v) return "null";
    char text[32];
    std::snprintf(text, sizeof(text), "%.6f", *v);
    return text;
}

void print_length_text(const SongFacts& f) {
    if (f.length) {
        std::printf("  %-13s %.3f s (%llu frames at %u Hz)\n", "length", f.length->seconds(),
                    static_cast<unsigned long long>(f.length->frames()), f.length->rate);
    } else {
        std::printf("  %-13s unknown: %s\n", "length", kCannotPlay);
    }
    // "none" is claimed only when the length is known; for a song that could not be opened the
    // loop line is left out.
    if (f.loop_start_seconds && f.loop_end_seconds) {
        std::printf("  %-13s %.3f s to %.3f s\n", "loop", *f.loop_start_seconds,
                    *f.loop_end_seconds);
    } else if (f.length) {
        std::printf("  %-13s none (the song ends by itself)\n", "loop");
    }
}

// Starts with a comma, so it must follow at least one field of an open object. Rate, length and
// loop keys appear only when playable is true.
void append_length_json(const SongFacts& f, std::string& out) {
    out += std::string(",\"playable\":") + (f.length ? "true" : "false");
    if (f.length) {
        char numbers[160];
        std::snprintf(numbers, sizeof(numbers),
                      ",\"rate\":%u,\"length_frames\":%llu,\"length_seconds\":%.6f", f.length->rate,
                      static_cast<unsigned long long>(f.length->frames()), f.length->seconds());
        out += numbers;
        out += ",\"loop_start_seconds\":" + json_optional_seconds(f.loop_start_seconds);
        out += ",\"loop_end_seconds\":" + json_optional_seconds(f.loop_end_seconds);
    }
}

}  // namespace

void print_facts_text(const SongFacts& f) {
    // Returns early because the lines below describe the image, which a Standard MIDI File does
    // not have here.
    if (f.smf) {
        std::printf("%s\n", printable_text(f.file).c_str());
        std::printf("  %-13s Standard MIDI File, format %d, %d tracks (MIDI road)\n", "kind",
                    f.smf_format, f.smf_tracks);
        print_length_text(f);
        return;
    }
    const song::SongImage& im = f.image;
    const bool fm = is_fm_kind(im.kind);
    std::printf("%s\n", printable_text(f.file).c_str());
    std::printf("  %-13s %d (.%s, %s road)\n", "kind", static_cast<int>(im.kind),
                kind_name(im.kind), fm ? "FM" : "MIDI");
    std::printf("  %-13s %s\n", "layout",
                im.layout == 2 ? "wide (24-bit addresses)" : "standard (16-bit addresses)");
    std::printf("  %-13s %d\n", "version", im.version);
    std::printf("  %-13s %s\n", "title", f.title.c_str());
    // Each family has its own header flags: FM songs show the extended track flag, MIDI songs
    // their ports and track mode, and further down the PCM bank.
    if (fm) {
        std::printf("  %-13s %s\n", "ten tracks", im.fm_extended ? "yes" : "no");
    } else {
        std::printf("  %-13s %d\n  %-13s %d\n", "two ports", im.two_ports, "track mode",
                    im.track_mode);
    }
    print_tracks_text("tracks", im.tracks, im.track_count);
    if (im.extra_present) {
        print_tracks_text("extra tracks", im.extra_tracks, im.extra_count);
    } else {
        std::printf("  %-13s none\n", "extra tracks");
    }
    if (!fm) std::printf("  %-13s %s\n", "PCM bank", im.pcm_bank_present ? "yes" : "no");
    print_length_text(f);
}

void print_facts_json(const SongFacts& f) {
    const song::SongImage& im = f.image;
    // Builds one object on one line. Only the first field lacks a leading comma; each later one
    // brings its own, so fields can be added after it without looking at their neighbours.
    std::string out = "{";
    out += "\"file\":" + json_string(f.file);
    if (f.smf) {
        out += ",\"kind\":0,\"kind_name\":\"smf\"";
        out += ",\"smf_format\":" + std::to_string(f.smf_format);
        out += ",\"smf_tracks\":" + std::to_string(f.smf_tracks);
        append_length_json(f, out);
        std::printf("%s}\n", out.c_str());
        return;
    }
    out += ",\"kind\":" + std::to_string(static_cast<int>(im.kind));
    out += ",\"kind_name\":" + json_string(kind_name(im.kind));
    out += ",\"layout\":" + std::to_string(im.layout);
    out += ",\"version\":" + std::to_string(im.version);
    out += ",\"title\":" + json_string(f.title);
    out += ",\"two_ports\":" + std::to_string(im.two_ports);
    out += ",\"track_mode\":" + std::to_string(im.track_mode);
    out += ",\"fm_extended\":" + std::to_string(im.fm_extended);
    out += ",\"tracks\":" + json_tracks(im.tracks, im.track_count);
    // Passing 0 when no extra tracks are present gives an empty array, so the key exists for every
    // song image.
    out +=
        ",\"extra_tracks\":" + json_tracks(im.extra_tracks, im.extra_present ? im.extra_count : 0);
    out += std::string(",\"pcm_bank\":") + (im.pcm_bank_present ? "true" : "false");
    append_length_json(f, out);
    out += "}";
    std::printf("%s\n", out.c_str());
}

}  // namespace cli
