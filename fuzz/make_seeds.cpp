// Writes the seed corpora of the fuzz targets: small songs from the song builder, the
// example songs, the MIDI files they convert to, WAV files, VGM logs and voice bank records.
//   make_fuzz_seeds SOURCE_ROOT OUT_FOLDER   (OUT_FOLDER is normally fuzz/corpus)
// Seeds are kept small: the fuzzer starts from them and mutates, it needs no long songs.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "midiconv/midi_song_converter.h"
#include "tests/opna/vgm_writer.h"
#include "tests/support/busy_midi_song.h"
#include "tests/support/song_builder.h"
#include "tests/support/wav_bytes.h"

using namespace midiconv;

namespace fs = std::filesystem;
using song_builder::Bytes;
using song_builder::FmSongBuilder;
using song_builder::MidiLayout;
using song_builder::MidiSongBuilder;
using song_builder::stored_address;

namespace {

// Builds every seed in memory as a byte vector, then writes it under the output root in a folder
// named after the fuzz target. The two paths below are shared state: main sets them from its
// arguments before anything else runs, and seed() depends on the output root. One song often feeds
// several targets, and each MIDI song is also run through the real converter so that the
// sequencer's target starts from genuine converter output. The remaining seeds are handmade byte
// sequences, each aimed at a particular parser branch.
fs::path g_source;
fs::path g_out;

// Binary mode keeps the bytes exact on platforms that translate line ends. A file that cannot be
// opened gives an empty vector, not an error.
Bytes read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void seed(const std::string& target, const std::string& name, const Bytes& bytes) {
    wav_bytes::write_bytes(g_out / target / name, bytes);
}

uint8_t lo(uint32_t v) {
    return static_cast<uint8_t>(v & 0xFF);
}
// Keeps bits 8 to 15 only: for 0x1234 this gives 0x12 and lo() gives 0x34, the little-endian pair
// used for jump addresses.
uint8_t hi(uint32_t v) {
    return static_cast<uint8_t>(v >> 8);
}

// ---- FM songs ----

Bytes fm_extra_tracks() {
    FmSongBuilder b;
    const std::string name = "Rhythm/2608_RIM.WAV";
    // The name's length goes into a single byte ahead of its characters, here 19, so a name used
    // this way must stay within 255 characters.
    Bytes sample = {26, 0, static_cast<uint8_t>(name.size())};
    sample.insert(sample.end(), name.begin(), name.end());
    sample.insert(sample.end(), {2, 0, 0, 25, 63, 0, 0, 0x45, 5, 1, 0x45, 5, 0, 0x47, 3});
    b.add_extra_track(0, sample);
    b.add_extra_track(1, {9, 0x64, 0x19, 11, 0x64, 0, 0, 0x45, 2, 0, 0x48, 2, 1, 0x45, 2});
    b.extra_header(1, 2);
    return b.build();
}

// An extra track that loops for ever: a counted inner loop inside an endless jump.
Bytes fm_looping_extra_track() {
    FmSongBuilder b;
    // The track is added first, so its bytes are taken to start right behind the header. Data
    // placed ahead of it would make both jump targets below wrong.
    const uint32_t at = FmSongBuilder::kHeaderSize;
    const uint32_t back = stored_address(at);
    // The inner loop returns to the fourth byte (at + 3), past the bytes that set it up. The final
    // jump returns to the first byte, so each outer round sets up the inner loop again.
    b.add_extra_track(0, {13, 3, 0, 0, 0x45, 1, 14, lo(stored_address(at + 3)),
                          hi(stored_address(at + 3)), 3, lo(back), hi(back)});
    b.extra_header(1, 1);
    return b.build();
}

// ---- MIDI songs ----

Bytes midi_busy(int tracks) {
    // Only the track count varies between seeds; the short notes, short intro and two passes keep
    // even the 40-track song small.
    song_builder::BusyMidiSongShape shape;
    shape.tracks = tracks;
    shape.passes = 2;
    shape.note_ticks = 6;
    shape.intro_ticks = 12;
    return song_builder::busy_midi_song(shape);
}

// The PCM bank trailer is 18 KB of fixed-size slots: only the targets that read it get it,
// as libFuzzer sizes its inputs after the largest seed.
Bytes midi_wide_with_extras(bool with_pcm_bank) {
    MidiSongBuilder b(MidiLayout::Wide);
    b.title("wide");
    b.add_track(0, 0, {0x02, 5, 5, 0x01, 60, 4, 0x01, 64, 4, 0x00});
    b.add_track(1, 9, {0x01, 36, 2, 0x03, 0, 2, 0x01, 38, 2, 0x00});
    b.add_extra_track(0, {0x09, 0x90, 0x65, 0x00, 0x45, 6, 0x03, 0xF0, 0x10});
    b.extra_header_signed(1);
    const song_builder::PcmBankSlot slots[] = {{u"kick.wav", 4, 0}};
    if (with_pcm_bank) b.pcm_bank(slots);
    return b.build();
}

// Carries the same extra-track bytes as midi_wide_with_extras, but in the default layout, at index
// 2 and behind the plain header, so both header forms are represented.
Bytes midi_extra_plain() {
    MidiSongBuilder b;
    b.add_track(0, 0, {0x01, 60, 4, 0x00});
    b.add_extra_track(2, {0x09, 0x90, 0x65, 0x00, 0x45, 6, 0x03, 0xF0, 0x10});
    b.extra_header_plain(1, 3);
    return b.build();
}

// ---- Standard MIDI Files ----

Bytes converted(const Bytes& song) {
    // The kind is worked out from the content because no file name is at hand. A refused image or
    // a failed conversion gives an empty result.
    song::SongImage image;
    if (!image.load(
            song.data(), static_cast<uint32_t>(song.size()),
            song::song_kind_for_unknown_extension(song.data(), static_cast<uint32_t>(song.size()))))
        return {};
    MidiConversionStorage storage;
    // The converter needs its full output capacity up front; the buffer is cut to the length it
    // reports afterwards.
    Bytes out(MidiSongConverter::kOutputCapacity);
    uint32_t length = 0;
    if (!MidiSongConverter::convert(image, MidiMapFamily::Gs, 2, storage, out.data(),
                                    static_cast<int32_t>(out.size()), &length))
        return {};
    out.resize(length);
    return out;
}

Bytes smf_format0_running_status_sysex() {
    // After the first note-on (0x90) the next three notes omit the status byte. Note 60 sounds
    // from tick 0 to 48 and note 64 from 16 to 48, both ended by velocity 0. The port change comes
    // mid-track, so the pedal and pitch bend after it belong to port 1.
    const Bytes track = {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20,              // tempo
                         0x00, 0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7,        // GM on
                         0x00, 0xC0, 0x10, 0x00, 0x90, 0x3C, 0x64, 0x10, 0x40,  // running
                         0x64, 0x20, 0x3C, 0x00, 0x00, 0x40, 0x00,              // note offs
                         0x00, 0xFF, 0x06, 0x09, 'l',  'o',  'o',  'p',  'S',  't',  'a',  'r',
                         't',  0x00, 0xFF, 0x21, 0x01, 0x01,  // port 1
                         0x30, 0xB0, 0x40, 0x7F, 0x30, 0xE0, 0x00, 0x50, 0x00, 0xFF, 0x2F, 0x00};
    Bytes b = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96, 'M', 'T', 'r', 'k', 0, 0, 0};
    // The upper three length bytes are already written as zero, so the track must stay below 256
    // bytes; it has 61.
    b.push_back(static_cast<uint8_t>(track.size()));
    b.insert(b.end(), track.begin(), track.end());
    return b;
}

// SMPTE timing (25 frames, 40 ticks per frame) and a chunk of an unknown type.
Bytes smf_smpte_unknown_chunk() {
    // 0xE7 is -25 as a signed byte, which marks SMPTE timing; 25 frames of 40 ticks make a tick
    // one millisecond. The note's delta 0x81 0x00 is a two-byte variable-length value of 128
    // ticks.
    Bytes b = {'M', 'T', 'h',  'd',  0,    0,    0,    6,    0,    1,    0,    1,    0xE7, 40,  'X',
               'Y', 'Z', 'W',  0,    0,    0,    2,    1,    2,    'M',  'T',  'r',  'k',  0,   0,
               0,   12,  0x00, 0x90, 0x40, 0x50, 0x81, 0x00, 0x80, 0x40, 0x00, 0x00, 0xFF, 0x2F};
    b.push_back(0x00);
    return b;
}

// ---- voice bank ----

// The text of the shipped bank from the n-th record of the given mark for `count` records.
std::string bank_records(const std::string& bank, char mark, int first, int count) {
    std::vector<size_t> starts;
    for (size_t at = bank.find(mark); at != std::string::npos; at = bank.find(mark, at + 1)) {
        // A mark counts only at the start of a line, so the same character inside a record's text
        // does not split it.
        if (at == 0 || bank[at - 1] == '\n') starts.push_back(at);
    }
    if (starts.size() <= static_cast<size_t>(first)) return {};
    const size_t begin = starts[first];
    // With starts at 0, 50 and 120, first 1 and count 1 give bytes 50 to 119, while first 2 runs
    // to the end of the bank. Only records of the given mark end the range, so other text in
    // between is copied too.
    const size_t end =
        static_cast<size_t>(first + count) < starts.size() ? starts[first + count] : bank.size();
    return bank.substr(begin, end - begin);
}

Bytes text_bytes(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

// ---- WAV files ----

std::vector<int16_t> ramp(int count, int channels = 1) {
    std::vector<int16_t> values;
    // Values wrap around in 16 bits: index 63 gives 32571 and index 64 gives -32448. With two
    // channels the ramp runs on across the interleaved samples, so left and right differ.
    for (int i = 0; i < count * channels; ++i) values.push_back(static_cast<int16_t>(i * 517));
    return values;
}

Bytes wav_with_list_chunk() {
    Bytes chunks;
    wav_bytes::put_chunk(chunks, "fmt ", wav_bytes::fmt_body({}));
    // The five-byte body has an odd length, and RIFF aligns chunks to even offsets, so the
    // reader's step to the data chunk behind it is exercised.
    wav_bytes::put_chunk(chunks, "LIST", {'I', 'N', 'F', 'O', 'x'});
    wav_bytes::put_chunk(chunks, "data", wav_bytes::pcm16_body(ramp(32)));
    return wav_bytes::riff(chunks);
}

Bytes wav_data_longer_than_file() {
    Bytes chunks;
    wav_bytes::put_chunk(chunks, "fmt ", wav_bytes::fmt_body({1, 1, 44100, 16}));
    // The chunk declares 4000 bytes but holds 24 samples, which are 48 bytes.
    wav_bytes::put_chunk(chunks, "data", wav_bytes::pcm16_body(ramp(24)), 4000);
    return wav_bytes::riff(chunks);
}

// ---- VGM logs ----

Bytes vgm_fm_and_ssg() {
    opna_test::VgmWriter w;
    w.port0(0x29, 0x80).port0(0x30, 0x71).port0(0x40, 0x10).port0(0x50, 0x1F);
    w.port0(0x60, 0x05).port0(0x80, 0x11).port0(0xB0, 0x32).port0(0xB4, 0xC0);
    // The high frequency byte (0xA4) is only latched until 0xA0 is written, so it must come first.
    // Key-on follows once the voice is set.
    w.port0(0xA4, 0x22).port0(0xA0, 0x69).port0(0x28, 0xF0).wait(300);
    // Mixer value 0x3E has only bit 0 clear; the bits are active low, so tone A alone is enabled,
    // with period 0x140.
    w.port0(0x00, 0x40).port0(0x01, 0x01).port0(0x08, 0x0F).port0(0x07, 0x3E).wait(300);
    // Commands 0x70 and 0x7F are VGM's one-byte waits of 1 and 16 samples, a different encoding
    // from a wait with an operand.
    w.port0(0x28, 0x00).bytes({0x70, 0x7F}).wait(100);
    return w.finish();
}

Bytes vgm_adpcm_and_rhythm() {
    opna_test::VgmWriter w;
    Bytes adpcm(64);
    for (size_t i = 0; i < adpcm.size(); ++i) adpcm[i] = static_cast<uint8_t>(i * 37);
    w.data_block(0x81, 0, adpcm);
    // Control register 0x00 is written twice: first to reset the ADPCM unit, and last to start
    // playback from memory, when addresses, step and level are in place.
    w.port1(0x00, 0x01).port1(0x01, 0xC0).port1(0x02, 0x00).port1(0x03, 0x00);
    w.port1(0x04, 0x01).port1(0x05, 0x00).port1(0x09, 0x00).port1(0x0A, 0x40);
    w.port1(0x0B, 0x80).port1(0x00, 0xA0).wait(400);
    // The levels are set before 0x10 triggers the bass drum.
    w.port0(0x11, 0x3F).port0(0x18, 0xDF).port0(0x10, 0x01).wait(400);
    return w.finish();
}

Bytes vgm_ym2203() {
    opna_test::VgmWriter w(0, 3993600);
    // Algorithm 7 sends every operator straight to the output, so setting up just the first one is
    // enough for a tone.
    w.ym2203(0x30, 0x71).ym2203(0x40, 0x10).ym2203(0x50, 0x1F).ym2203(0xB0, 0x07);
    w.ym2203(0xA4, 0x22).ym2203(0xA0, 0x69).ym2203(0x28, 0xF0).wait(500);
    return w.finish();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_fuzz_seeds SOURCE_ROOT OUT_FOLDER\n");
        return 2;
    }
    g_source = argv[1];
    g_out = argv[2];
    const fs::path examples = g_source / "examples";

    const std::vector<std::pair<std::string, Bytes>> fm_songs = {
        {"harbor_lights.fpy", read_file(examples / "fm/harbor_lights.fpy")},
        {"sunrise.fpy", read_file(examples / "fm/sunrise.fpy")},
        {"extra_tracks.fpy", fm_extra_tracks()},
        {"looping_extra_track.fpy", fm_looping_extra_track()},
    };
    const std::vector<std::pair<std::string, Bytes>> midi_songs = {
        {"evening_walk.mpy", read_file(examples / "midi/evening_walk.mpy")},
        {"busy_4_tracks.mpy", midi_busy(4)},
        {"busy_40_tracks_two_ports.mpy", midi_busy(40)},
        {"extra_track_plain_header.mpy", midi_extra_plain()},
    };
    for (const auto& [name, bytes] : fm_songs) {
        seed("song_image", name, bytes);
        seed("decoder", name, bytes);
    }
    for (const auto& [name, bytes] : midi_songs) {
        seed("song_image", name, bytes);
        seed("decoder", name, bytes);
        seed("midi_convert", name, bytes);
        const Bytes smf = converted(bytes);
        // A song that does not convert leaves no file behind; the others keep their song
        // extension, as in busy_4_tracks.mpy.mid.
        if (!smf.empty()) seed("smf", name + ".mid", smf);
    }
    seed("song_image", "wide_extras_pcm_bank.mpw2", midi_wide_with_extras(true));
    seed("decoder", "wide_extras_pcm_bank.mpw2", midi_wide_with_extras(true));
    // The converter's targets get the song without the PCM bank, which keeps their largest seed
    // small.
    seed("midi_convert", "wide_extras.mpw2", midi_wide_with_extras(false));
    seed("smf", "wide_extras.mpw2.mid", converted(midi_wide_with_extras(false)));
    seed("smf", "format0_running_status_sysex.mid", smf_format0_running_status_sysex());
    seed("smf", "smpte_unknown_chunk.mid", smf_smpte_unknown_chunk());

    std::ifstream bank_in(examples / "programs.txt", std::ios::binary);
    const std::string bank(std::istreambuf_iterator<char>(bank_in), {});
    seed("voice_bank", "melodic.txt", text_bytes(bank_records(bank, '@', 0, 2)));
    seed("voice_bank", "drums.txt", text_bytes(bank_records(bank, '*', 0, 2)));
    // Joins a line that is no record, the 41st melodic and the sixth drum record (indices count
    // from 0), and a record that ends after its header line.
    seed("voice_bank", "both_with_comment.txt",
         text_bytes("comment 12 x\n" + bank_records(bank, '@', 40, 1) +
                    bank_records(bank, '*', 5, 1) + "@7 4 4\n"));

    const Bytes rim = read_file(examples / "rhythm/2608_RIM.WAV");
    for (const std::string target : {"rhythm_wav", "pcm_wav"}) {
        seed(target, "mono.wav", wav_bytes::wav_file(ramp(64)));
        seed(target, "list_chunk.wav", wav_with_list_chunk());
        seed(target, "data_longer_than_file.wav", wav_data_longer_than_file());
        // Wraps 128 samples (256 bytes) from offset 44, the size of a canonical WAV header, in a
        // new header, so real sample data is used without the whole file.
        seed(target, "rim_head.wav",
             wav_bytes::wav_file(
                 std::vector<int16_t>(reinterpret_cast<const int16_t*>(rim.data() + 44),
                                      reinterpret_cast<const int16_t*>(rim.data() + 44) + 128)));
    }
    // 48 stereo frames, 96 samples in all, go only to the external sample reader.
    seed("pcm_wav", "stereo.wav", wav_bytes::wav_file(ramp(48, 2), {1, 2, 22050, 16}));

    seed("vgm", "fm_and_ssg.vgm", vgm_fm_and_ssg());
    seed("vgm", "adpcm_and_rhythm.vgm", vgm_adpcm_and_rhythm());
    seed("vgm", "ym2203.vgm", vgm_ym2203());
    seed("vgm", "fm_and_ssg.vgz", opna_test::VgmWriter::gzip(vgm_fm_and_ssg()));
    return 0;
}
