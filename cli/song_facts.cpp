#include "cli/song_facts.h"

#include <cstdio>
#include <memory>
#include <vector>

#include "midiconv/midi_song_converter.h"
#include "platform/platform.h"
#include "plugin/loop_window.h"
#include "plugin/settings.h"
#include "sequencer/smf_sequencer.h"

namespace cli {

const char* kind_name(SongKind kind) {
    switch (kind) {
        case SongKind::Fpy:
            return "fpy";
        case SongKind::Mpy:
            return "mpy";
        case SongKind::Mpw2:
            return "mpw2";
        case SongKind::Mpsmv:
            return "mpsmv";
        case SongKind::Fpy2:
            return "fpy2";
        default:
            return "none";
    }
}

std::string display_title(std::string_view raw) {
    std::u16string wide;
    // Songs keep their titles in Shift-JIS; plain ASCII reads the same either way.
    if (platform::decode_shift_jis(raw, wide) || platform::decode_utf8_strict(raw, wide)) {
        return platform::utf16_to_utf8(wide);
    }
    std::string shown;
    for (unsigned char c : raw) {
        if (c >= 0x20 && c < 0x7F) {
            shown.push_back(static_cast<char>(c));
        } else {
            char hex[5];
            std::snprintf(hex, sizeof(hex), "\\x%02X", c);
            shown += hex;
        }
    }
    return shown;
}

namespace {

// The loop window of a MIDI song, found as the decoder finds it: the song is converted with
// the default map and the markers are looked up in the converted file.
void find_midi_loop(const SongImage& image, SongFacts& facts) {
    auto storage = std::make_unique<MidiConversionStorage>();
    std::vector<uint8_t> smf(MidiSongConverter::kOutputCapacity);
    uint32_t smf_length = 0;
    const MidiMapChoice map = midi_map_for_midimode(DecoderSettings{}.midimode);
    if (!MidiSongConverter::convert(image, map.family, map.variant, *storage, smf.data(),
                                    MidiSongConverter::kOutputCapacity, &smf_length)) {
        return;
    }
    SmfSequencer sequencer;
    if (!sequencer.load(smf.data(), smf_length)) return;
    const double start = sequencer.find_marker_time("loopStart");
    const double end = sequencer.find_marker_time("loopEnd");
    if (!loop_markers_valid(start, end)) return;
    facts.loop_start_seconds = start;
    facts.loop_end_seconds = end;
}

}  // namespace

bool gather_song_facts(const char* path, PluginHost& host, SongFacts& facts, std::string& error) {
    std::vector<uint8_t> bytes;
    if (!read_song_file(path, bytes, error)) return false;
    facts.file = path;
    const std::u16string wide = platform::utf8_to_utf16(path);
    SongKind kind = song_kind_from_extension(wide);
    const uint32_t length = static_cast<uint32_t>(bytes.size());
    if (kind == SongKind::None) kind = song_kind_for_unknown_extension(bytes.data(), length);
    if (!facts.image.load(bytes.data(), length, kind)) {
        error = std::string("not a song file: ") + path + " (too short for its kind)";
        return false;
    }
    facts.title = display_title(facts.image.title_text());

    SongFile file(std::move(bytes), wide);
    if (IHmxDecoder* decoder = host.open(file, 0)) {
        SongLength song_length;
        if (read_song_length(decoder, song_length)) facts.length = song_length;
        decoder->Release();
        if (!is_fm_kind(facts.image.kind)) find_midi_loop(facts.image, facts);
    }
    return true;
}

namespace {

void print_tracks_text(const char* heading, const SongTrack* tracks, int count) {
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
            char esc[7];
            std::snprintf(esc, sizeof(esc), "\\u%04X", c);
            out += esc;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out + "\"";
}

std::string json_tracks(const SongTrack* tracks, int count) {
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

std::string json_optional_seconds(const std::optional<double>& v) {
    if (!v) return "null";
    char text[32];
    std::snprintf(text, sizeof(text), "%.6f", *v);
    return text;
}

}  // namespace

void print_facts_text(const SongFacts& f) {
    const SongImage& im = f.image;
    const bool fm = is_fm_kind(im.kind);
    std::printf("%s\n", f.file.c_str());
    std::printf("  %-13s %d (.%s, %s road)\n", "kind", static_cast<int>(im.kind),
                kind_name(im.kind), fm ? "FM" : "MIDI");
    std::printf("  %-13s %s\n", "layout",
                im.layout == 2 ? "wide (24-bit addresses)" : "standard (16-bit addresses)");
    std::printf("  %-13s %d\n", "version", im.version);
    std::printf("  %-13s %s\n", "title", f.title.c_str());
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
    if (f.length) {
        std::printf("  %-13s %.3f s (%llu frames at %u Hz)\n", "length", f.length->seconds(),
                    static_cast<unsigned long long>(f.length->frames()), f.length->rate);
    } else {
        std::printf("  %-13s unknown: the plug-in does not play this song\n", "length");
    }
    if (f.loop_start_seconds && f.loop_end_seconds) {
        std::printf("  %-13s %.3f s to %.3f s\n", "loop", *f.loop_start_seconds,
                    *f.loop_end_seconds);
    } else if (f.length && !fm) {
        std::printf("  %-13s none (the song ends by itself)\n", "loop");
    }
}

void print_facts_json(const SongFacts& f) {
    const SongImage& im = f.image;
    std::string out = "{";
    out += "\"file\":" + json_string(f.file);
    out += ",\"kind\":" + std::to_string(static_cast<int>(im.kind));
    out += ",\"kind_name\":" + json_string(kind_name(im.kind));
    out += ",\"layout\":" + std::to_string(im.layout);
    out += ",\"version\":" + std::to_string(im.version);
    out += ",\"title\":" + json_string(f.title);
    out += ",\"two_ports\":" + std::to_string(im.two_ports);
    out += ",\"track_mode\":" + std::to_string(im.track_mode);
    out += ",\"fm_extended\":" + std::to_string(im.fm_extended);
    out += ",\"tracks\":" + json_tracks(im.tracks, im.track_count);
    out +=
        ",\"extra_tracks\":" + json_tracks(im.extra_tracks, im.extra_present ? im.extra_count : 0);
    out += std::string(",\"pcm_bank\":") + (im.pcm_bank_present ? "true" : "false");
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
    out += "}";
    std::printf("%s\n", out.c_str());
}

}  // namespace cli
