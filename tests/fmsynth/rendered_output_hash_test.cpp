// The sound of the MIDI road, pinned: songs are converted, sequenced and synthesized, and the
// hashes of the 16-bit output (and of the mixed doubles behind it) must stay exactly as
// recorded. Work on speed must keep every one of them; work that changes the sound on purpose
// records new values in the same commit and says so.
//
// The built songs play on a small voice bank made here, so that they depend on nothing but
// the code; the example song plays on the shipped voice bank, so its hash also changes when
// examples/programs.txt does.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "fmsynth/fm_note_factory.h"
#include "fmsynth/voice_bank_file.h"
#include "tests/fmsynth/song_render.h"
#include "tests/sequencer/smf_bytes.h"
#include "tests/support/busy_midi_song.h"
#include "tests/support/song_builder.h"

using namespace song;
using namespace sequencer;
using namespace midiconv;

namespace {

using song_render::Bytes;

// Every algorithm, feedback and LFO setting, with amplitude modulation on half the programs;
// drum keys with their own pitch and pan, and the hi-hats in one exclusive group.
fmsynth::FmVoice test_voice(int p) {
    fmsynth::FmVoice v;
    v.alg = p % 8;
    v.fb = (p / 8) % 8;
    v.lfo = (p * 3) % 8;
    for (int k = 0; k < 4; ++k) {
        fmsynth::FmOperatorParams& op = v.ops[k];
        op.ar = 18 + (p * 3 + k * 5) % 14;
        op.dr = (p + k * 7) % 16;
        op.sr = (p * 5 + k) % 6;
        op.rr = 3 + (p + k) % 13;
        op.sl = (p + k * 3) % 16;
        op.tl = k == 3 ? (p % 4) * 5 : 16 + (p * 7 + k * 11) % 40;
        op.ks = (p + k) % 4;
        op.ml = (p + k * 3) % 16;
        op.dt = (p * 3 + k) % 8;
        op.ams = (p / 8) % 2 == 1 ? (k + p) % 4 : 0;
    }
    return v;
}

fmsynth::fm_note_factory& test_bank() {
    static fmsynth::fm_note_factory bank = [] {
        fmsynth::fm_note_factory b;
        for (int p = 0; p < 128; ++p) b.set_program(p, test_voice(p));
        for (int key = 35; key <= 59; ++key) {
            fmsynth::FmDrumVoice drum;
            drum.voice = test_voice(key * 5);
            drum.key = 30 + key % 40;
            drum.pan = (key * 1337) % 16384;
            drum.group = (key == 42 || key == 44 || key == 46) ? 1 : 0;
            b.set_drum_program(key, drum);
        }
        return b;
    }();
    return bank;
}

fmsynth::fm_note_factory& shipped_bank() {
    static fmsynth::fm_note_factory bank = [] {
        fmsynth::fm_note_factory b;
        std::ifstream in(QZ_SHIPPED_VOICE_BANK, std::ios::binary);
        const std::string text{std::istreambuf_iterator<char>(in), {}};
        fmsynth::load_voice_bank_text(b, text);
        return b;
    }();
    return bank;
}

// Command stream of one MIDI-song track placed at `start` in the song data.
class TrackWriter {
  public:
    explicit TrackWriter(uint32_t start) : start_(start) {}
    TrackWriter& cmd(uint8_t command, uint8_t p1 = 0, uint8_t p2 = 0) {
        bytes.insert(bytes.end(), {command, p1, p2});
        return *this;
    }
    uint32_t here() const { return start_ + static_cast<uint32_t>(bytes.size()); }
    TrackWriter& jump(uint32_t position) {
        const uint32_t stored = song_builder::stored_address(position);
        return cmd(0x0A, static_cast<uint8_t>(stored), static_cast<uint8_t>(stored >> 8));
    }
    Bytes bytes;

  private:
    uint32_t start_;
};

uint32_t next_start(song_builder::MidiSongBuilder& song) {
    return song.block().size();
}

// Eight melodic tracks (one program per algorithm, vibrato, pitch bends, expression) and a
// drum track, looping over two seconds after a quarter-second intro.
Bytes voices_song() {
    static constexpr int kPattern[8] = {0, 4, 7, 12, 7, 4, 2, -5};
    song_builder::MidiSongBuilder song;
    for (uint8_t t = 0; t < 8; ++t) {
        TrackWriter w(next_start(song));
        w.cmd(0x02, t, t).cmd(0x05, 100, 100).cmd(0x0C, 0, static_cast<uint8_t>(16 + t * 12));
        w.cmd(0x13, static_cast<uint8_t>(60 + t * 8));
        if (t == 2) w.cmd(0x06, 80);
        if (t == 3) w.cmd(0x1A, 12);
        if (t == 5) w.cmd(0x22, 90);
        w.cmd(0x03, 0, 24);
        const uint32_t loop = w.here();
        for (int i = 0; i < 8; ++i) {
            if (t == 3) w.cmd(0x0B, static_cast<uint8_t>(i * 16), static_cast<uint8_t>(i * 16));
            w.cmd(0x01, static_cast<uint8_t>(48 + t * 3 + kPattern[i]), 24);
        }
        w.jump(loop);
        song.add_track(t, t, w.bytes);
    }
    TrackWriter drums(next_start(song));
    drums.cmd(0x13, 110).cmd(0x03, 0, 24);
    const uint32_t loop = drums.here();
    for (const uint8_t key : {36, 42, 38, 46, 36, 44, 49, 42, 36, 42, 38, 46, 40, 44, 57, 42}) {
        drums.cmd(0x01, key, 12);
    }
    drums.jump(loop);
    song.add_track(8, 9, drums.bytes);
    return song.build();
}

// Pedals, hold 2, mono mode, all-sound-off and master volume; no loop, the song ends.
Bytes pedals_song() {
    song_builder::MidiSongBuilder song;
    auto add = [&song](uint8_t t, auto write) {
        TrackWriter w(next_start(song));
        w.cmd(0x02, static_cast<uint8_t>(t + 3), 0);
        write(w);
        w.cmd(0x00);
        song.add_track(t, t, w.bytes);
    };
    add(0, [](TrackWriter& w) {
        w.cmd(0x14);
        for (const uint8_t key : {60, 64, 67, 72}) w.cmd(0x01, key, 12);
        w.cmd(0x15).cmd(0x01, 60, 48).cmd(0x08, 0, 0);
    });
    add(1, [](TrackWriter& w) {
        w.cmd(0x01, 55, 0).cmd(0x29, 66, 127).cmd(0x03, 0, 24).cmd(0x08, 0, 0);
        w.cmd(0x01, 57, 12).cmd(0x01, 59, 12).cmd(0x29, 66, 0).cmd(0x03, 0, 48);
    });
    add(2, [](TrackWriter& w) {
        w.cmd(0x29, 69, 100).cmd(0x01, 50, 48).cmd(0x08, 0, 24).cmd(0x29, 69, 0).cmd(0x03, 0, 48);
    });
    add(3, [](TrackWriter& w) {
        w.cmd(0x29, 126, 1).cmd(0x01, 60, 6).cmd(0x01, 62, 6).cmd(0x01, 64, 6);
        w.cmd(0x29, 127, 0).cmd(0x01, 60, 6).cmd(0x01, 64, 6);
    });
    add(4, [](TrackWriter& w) {
        w.cmd(0x01, 48, 24).cmd(0x29, 120, 0).cmd(0x01, 52, 24).cmd(0x29, 123, 0).cmd(0x03, 0, 24);
    });
    add(5,
        [](TrackWriter& w) { w.cmd(0x04, 90).cmd(0x01, 45, 48).cmd(0x04, 127).cmd(0x01, 47, 48); });
    return song.build();
}

// Twenty tracks on two ports, short notes in a loop.
Bytes busy_song() {
    song_builder::BusyMidiSongShape shape;
    shape.tracks = 20;
    shape.passes = 2;
    return song_render::convert_song(song_builder::busy_midi_song(shape));
}

// A Standard MIDI File with what the songs cannot say: pressure (tremolo), registered
// parameters, master balance and tuning, a tempo change, mode changes over sounding notes.
Bytes smf_song() {
    struct Event {
        uint32_t tick;
        Bytes bytes;
    };
    const std::vector<Event> events = {
        {0, {0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7}},
        {0, {0xC0, 0x05}},
        {0, {0xB0, 0x07, 100}},
        {0, {0x90, 60, 100}},
        {12, {0xD0, 64}},
        {24, {0xA0, 60, 90}},
        {24, {0xC1, 0x02}},
        {24, {0x91, 64, 110}},
        {30, {0xB1, 101, 0}},
        {30, {0xB1, 100, 0}},
        {30, {0xB1, 6, 5}},
        {30, {0xB1, 38, 40}},
        {30, {0xE1, 0x00, 0x60}},
        {36, {0xB1, 96, 0}},
        {48, {0x80, 60, 0}},
        {48, {0x81, 64, 0}},
        {48, {0xF0, 0x07, 0x7F, 0x7F, 0x04, 0x02, 0x00, 0x20, 0xF7}},
        {48, {0xF0, 0x07, 0x7F, 0x7F, 0x04, 0x03, 0x00, 0x50, 0xF7}},
        {50, {0x92, 67, 100}},
        {50, {0xB2, 10, 10}},
        {50, {0xB2, 42, 50}},
        {60, {0xFF, 0x51, 0x03, 0x05, 0x16, 0x15}},
        {72, {0xF0, 0x0A, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7}},
        {80, {0x93, 70, 100}},
        {80, {0xB3, 1, 100}},
        {96, {0xB3, 121, 0}},
        {120, {0x83, 70, 0}},
        {144, {0xB0, 7, 100}},
    };
    Bytes body;
    uint32_t last = 0;
    for (const Event& e : events) {
        uint32_t delta = e.tick - last;
        last = e.tick;
        if (delta >= 128) body.push_back(static_cast<uint8_t>(0x80 | (delta >> 7)));
        body.push_back(static_cast<uint8_t>(delta & 0x7F));
        smf_test::append(body, e.bytes);
    }
    smf_test::append(body, smf_test::kEndOfTrack);
    return smf_test::file(48, {body}, 0);
}

Bytes example_song() {
    std::ifstream in(QZ_EXAMPLE_MIDI_SONG, std::ios::binary);
    const Bytes song{std::istreambuf_iterator<char>(in), {}};
    return song_render::convert_song(song);
}

std::string hex(uint64_t v) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%016" PRIX64, v);
    return text;
}

struct Pinned {
    const char* song;
    uint32_t rate;
    uint64_t pcm_hash;
    uint64_t mix_hash;
};

// Recorded from the code as it stood when the sound was last changed on purpose.
constexpr Pinned kPinned[] = {
    {"voices", 44100, 0xABDCFD3132281091ull, 0x25CB928F2DA28DB5ull},
    {"voices", 48000, 0xA69A7728BA48C8DAull, 0x444A06CF263402C1ull},
    {"pedals", 44100, 0x5DD6C54716009049ull, 0xFCCC1F28E19EA801ull},
    {"pedals", 48000, 0x31EC059DAC42EB59ull, 0x1158AC17F95147FAull},
    {"busy", 44100, 0x2FC8077D2D3AC757ull, 0xE4375C40C672933Aull},
    {"busy", 48000, 0x5D128E4358603D3Cull, 0x8B7AA1ECF12AC9D1ull},
    {"smf", 44100, 0x6E27F70FF81B2BEFull, 0x650FA2A3B57F5E6Dull},
    {"smf", 48000, 0xC3A4631C59865F10ull, 0xB5ECE6F0909A6FB9ull},
    {"example", 44100, 0xBAA7D80F9293D3ECull, 0x33E23109601ADA34ull},
    {"example", 48000, 0x1EBB5276B774F95Dull, 0x4F01CC455F57845Bull},
};

struct SongCase {
    Bytes smf;
    fmsynth::fm_note_factory* bank;
    double seconds;
    bool loops;
    int ports;
};

SongCase song_case(const std::string& name) {
    if (name == "voices") {
        return {song_render::convert_song(voices_song()), &test_bank(), 3.5, true, 1};
    }
    if (name == "pedals") {
        return {song_render::convert_song(pedals_song()), &test_bank(), 4.0, false, 1};
    }
    if (name == "busy") return {busy_song(), &test_bank(), 3.5, true, 2};
    if (name == "smf") return {smf_song(), &test_bank(), 3.0, false, 1};
    return {example_song(), &shipped_bank(), 12.0, true, 1};  // loops back at 10 s
}

TEST(RenderedOutput, MatchesThePinnedHashes) {
    for (const Pinned& pin : kPinned) {
        SCOPED_TRACE(std::string(pin.song) + " at " + std::to_string(pin.rate) + " Hz");
        const SongCase c = song_case(pin.song);
        ASSERT_FALSE(c.smf.empty());
        song_render::SongRenderer renderer(*c.bank, pin.rate);
        ASSERT_TRUE(renderer.load(c.smf));
        EXPECT_EQ(renderer.loops(), c.loops);
        EXPECT_EQ(renderer.ports(), c.ports);
        const song_render::Rendered r = renderer.render(c.seconds);
        EXPECT_GT(r.peak, 1000);  // the song is heard, not silence hashed
        EXPECT_EQ(hex(r.pcm_hash), hex(pin.pcm_hash)) << "16-bit output";
        EXPECT_EQ(hex(r.mix_hash), hex(pin.mix_hash)) << "mixed doubles";
    }
}

}  // namespace
