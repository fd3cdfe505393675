// Recorded output of the FM road: the example songs in every mode at two rates, songs
// with extra tracks (on the synthesizer, and playing samples), and the chip alone on a busy
// register stream, each as a 64-bit FNV-1a hash of its samples. Work that must not change the sound
// keeps these equal; work that changes it on purpose records the new values (the failure message
// prints them) and says so in its commit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fmplayer/vestra_fm_player.h"
#include "opna/ym2608.h"
#include "song/song_image.h"
#include "tests/fmplayer/pcm_test_files.h"
#include "tests/support/song_builder.h"

using namespace song;
using namespace fmplayer;

namespace {

using song_builder::Bytes;

// FNV-1a: XOR the byte in first, then multiply, with the product wrapping at 64 bits. The value
// carries over between calls, so adding data in pieces gives the same hash as adding it in one go.
// It runs over the bytes as they lie in memory, so the recorded hashes hold for little-endian
// machines.
struct Fnv1a {
    uint64_t value = 0xcbf29ce484222325ull;
    void add(const void* data, size_t size) {
        const auto* p = static_cast<const uint8_t*>(data);
        for (size_t i = 0; i < size; ++i) value = (value ^ p[i]) * 0x100000001b3ull;
    }
};

// The text is a complete C++ literal, so a value from a failure message can be pasted into the
// tables. It takes 21 characters and the terminator, which fits in 24.
std::string hex(uint64_t v) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%016llxull", static_cast<unsigned long long>(v));
    return text;
}

// A file that cannot be opened gives an empty result and no error, so the caller has to check for
// that.
Bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Rendered {
    uint64_t hash;
    int peak;  // a hash of silence would guard nothing
};

// The song's first `seconds` (or all of it, if shorter) through the player.
Rendered render(const Bytes& song, uint32_t mode, uint32_t rate, uint32_t seconds,
                std::u16string_view samples = u"") {
    SongImage image;
    // EXPECT and not ASSERT, because ASSERT works only in functions that return void.
    EXPECT_TRUE(image.load(song.data(), static_cast<uint32_t>(song.size()), SongKind::Fpy));
    VestraFmPlayer player;
    EXPECT_TRUE(player.open(image, rate, QZ_TEST_PLUGIN_DIR, mode, samples));
    // The product is taken in 64 bits. At 44100 Hz, 20 seconds are 882000 frames: 215 full blocks
    // of 4096 and a last one of 1360.
    uint64_t frames = std::min<uint64_t>(player.length(), uint64_t{seconds} * rate);
    std::vector<int16_t> block(2 * 4096);
    Fnv1a hash;
    int peak = 0;
    while (frames > 0) {
        uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(frames, 4096));
        EXPECT_EQ(player.render(block.data(), n), n);
        // Only the n frames just rendered are hashed, four bytes each; the rest of a short last
        // block still holds the block before it.
        hash.add(block.data(), n * 2 * sizeof(int16_t));
        // Widened to int first, so that the magnitude of -32768 can be represented.
        for (uint32_t i = 0; i < 2 * n; ++i) peak = std::max(peak, std::abs(int{block[i]}));
        frames -= n;
    }
    return {hash.value, peak};
}

struct SongCase {
    const char* song;
    uint32_t mode;
    uint32_t rate;
    uint64_t hash;
};

// At most this much of each song is rendered.
constexpr uint32_t kSeconds = 20;

TEST(RenderHashes, ExampleSongs) {
    // sunrise hashes alike in modes 2 and 1 at both rates, so only the harbor_lights rows tell
    // those two modes apart.
    const SongCase cases[] = {
        {"sunrise", 2, 44100, 0xfb749ccaf332fabdull},
        {"sunrise", 2, 48000, 0xfbdb4a2f21b568edull},
        {"sunrise", 1, 44100, 0xfb749ccaf332fabdull},
        {"sunrise", 1, 48000, 0xfbdb4a2f21b568edull},
        {"sunrise", 0, 44100, 0x7d1f51f39feed2d5ull},
        {"sunrise", 0, 48000, 0x26a1c834920c40cdull},
        {"harbor_lights", 2, 44100, 0x8262d63083c4650dull},
        {"harbor_lights", 2, 48000, 0xbc9ea4cd1c2139bbull},
        {"harbor_lights", 1, 44100, 0x2871d1ecdfe05c99ull},
        {"harbor_lights", 1, 48000, 0xa79e972706df8a9dull},
        {"harbor_lights", 0, 44100, 0x544cbe3b67554eedull},
        {"harbor_lights", 0, 48000, 0x8d1d90bd97d37b5dull},
    };
    for (const auto& c : cases) {
        Bytes song = read_file(std::string(QZ_TEST_EXAMPLES_FM) + "/" + c.song + ".fpy");
        ASSERT_FALSE(song.empty()) << c.song;
        Rendered r = render(song, c.mode, c.rate, kSeconds);
        // Compared as text so that a failure shows both values in hexadecimal.
        EXPECT_EQ(hex(r.hash), hex(c.hash))
            << c.song << " mode " << c.mode << " at " << c.rate << " Hz";
        EXPECT_GT(r.peak, 1000) << c.song;
    }
}

// FM and SSG tracks on built-in voices, and four extra tracks on the voice bank.
Bytes song_with_extra_tracks() {
    song_builder::FmSongBuilder b;
    // Builds the voice command, with its address low byte first. Voice 9 is at 0x900 + 48 * 9 =
    // 0xAB0, which gives the bytes 2, 0xB0, 0x0A.
    auto voice = [](int n) {
        uint32_t address = 0x900 + 48 * static_cast<uint32_t>(n);
        return std::vector<uint8_t>{2, static_cast<uint8_t>(address),
                                    static_cast<uint8_t>(address >> 8)};
    };
    // Puts a loop around the notes: 13 with the count, the notes, then 14 with the address of the
    // first note. The parameter at must be the block's size just before the track is added, since
    // the address is worked out from it.
    auto repeated = [](std::vector<uint8_t> head, uint8_t times,
                       std::initializer_list<uint8_t> notes, uint8_t ticks, uint32_t at) {
        head.insert(head.end(), {13, times, 0});
        // Taken after the 13 command is in and before the first note, so the jump lands on the
        // note and does not start the count again. For the FM track below, head is 9 bytes long
        // here.
        uint32_t body = song_builder::stored_address(at + static_cast<uint32_t>(head.size()));
        for (uint8_t n : notes) head.insert(head.end(), {0, n, ticks});
        head.insert(head.end(), {14, static_cast<uint8_t>(body), static_cast<uint8_t>(body >> 8)});
        head.insert(head.end(), {3, 0xF0, 0x00});
        return head;
    };
    std::vector<uint8_t> fm = voice(9);
    fm.insert(fm.end(), {11, 12, 0});
    b.add_track(0, repeated(fm, 6, {0x40, 0x44, 0x47, 0x50}, 24, b.block().size()));
    b.add_track(3, repeated({4, 11, 0}, 6, {0x47, 0x4b, 0x52, 0x47}, 24, b.block().size()));
    // The note lengths are 12, 16, 20 and 24 ticks, so one pass of six notes takes 72 to 144 ticks
    // and the tracks shift against each other.
    for (int i = 0; i < 4; ++i) {
        uint32_t at = b.block().size();
        b.add_extra_track(i, repeated({2, static_cast<uint8_t>(i * 16), 0}, 8,
                                      {0x40, 0x44, 0x47, 0x50, 0x47, 0x44},
                                      static_cast<uint8_t>(12 + 4 * i), at));
    }
    return b.build();
}

TEST(RenderHashes, SongWithExtraTracks) {
    Rendered r = render(song_with_extra_tracks(), 2, 44100, kSeconds);
    EXPECT_EQ(hex(r.hash), hex(0x91572ff48a0bc75dull));
    EXPECT_GT(r.peak, 1000);
}

// Six extra tracks playing two samples at many pitches, their voices overlapping and
// ending at every place in the output blocks, beside an FM track.
TEST(RenderHashes, SongWithSampledExtraTracks) {
    const std::filesystem::path folder = pcm_test::fresh_folder("render_hash_samples");
    std::vector<int16_t> a(7001), b(1234);
    // The remainder is 0 to 30000, so samples span -15000 to 15000 and jump about like noise. The
    // subtraction wraps in size_t for small remainders, and the cast to 16 bits brings the
    // negative value back: i = 0 gives -15000.
    for (size_t i = 0; i < a.size(); ++i) a[i] = static_cast<int16_t>((i * 7919) % 30001 - 15000);
    // A sawtooth that repeats every 97 samples, from -14000 up to 96 * 300 - 14000 = 14800.
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<int16_t>(i % 97 * 300 - 14000);
    // The two files differ in rate and length: a lasts about 0.32 seconds and b about 0.03, so
    // some voices end long before others.
    pcm_test::write_bytes(folder / "a.wav", pcm_test::wav_file(a, {1, 1, 22050, 16}));
    pcm_test::write_bytes(folder / "b.wav", pcm_test::wav_file(b, {1, 1, 44100, 16}));

    song_builder::FmSongBuilder s;
    s.add_track(0, {2, 0x00, 0x09, 11, 12, 0, 0, 0x40, 24, 0, 0x47, 24, 0, 0x44, 48});
    for (int i = 0; i < 6; ++i) {
        const uint8_t slot = static_cast<uint8_t>(10 + i % 2);
        // The 5 is the length of the file name and has to change with it. Command 2 then selects
        // the same slot that command 26 has just named.
        Bytes c = {26,   slot, 5,  i % 2 ? uint8_t{'b'} : uint8_t{'a'}, '.', 'w', 'a', 'v', 2,
                   slot, 0,    25, static_cast<uint8_t>(i * 25),        0,   13,  40,  0};
        // c is 17 bytes long at this point, so the loop goes back to the first note and does not
        // load the file again on each of its 40 passes.
        const uint32_t body =
            song_builder::stored_address(s.block().size() + static_cast<uint32_t>(c.size()));
        // Pitches run from 0x24 to 0x56 and lengths from 3 to 13 ticks. One pass takes 30, 28, 37,
        // 35, 33 or 31 ticks for tracks 0 to 5, so no two loops stay in step.
        for (int k = 0; k < 4; ++k) {
            c.insert(c.end(), {0, static_cast<uint8_t>(0x24 + 7 * i + 5 * k),
                               static_cast<uint8_t>(3 + (i * 5 + k * 3) % 11)});
        }
        c.insert(c.end(), {14, static_cast<uint8_t>(body), static_cast<uint8_t>(body >> 8)});
        c.insert(c.end(), {3, 0xF0, 0x00});
        s.add_extra_track(i, c);
    }
    Rendered r = render(s.build(), 2, 44100, 12, pcm_test::u16(folder));
    EXPECT_EQ(hex(r.hash), hex(0x42345a12db473fb1ull));
    EXPECT_GT(r.peak, 1000);
}

// The chip alone, without the player: every part of it kept busy by a register stream
// that changes every few milliseconds, hashed over its raw frames.
struct RomOwner : opna::ChipInterface {
    std::vector<uint8_t> memory = std::vector<uint8_t>(1 << 16);
    RomOwner() {
        // The shifted term changes the pattern from one 256-byte page to the next; i * 37 alone
        // would repeat on each page.
        for (size_t i = 0; i < memory.size(); ++i)
            memory[i] = static_cast<uint8_t>(i * 37 + (i >> 5));
    }
    bool has_rhythm_rom() override { return true; }
    uint8_t external_read(opna::AccessClass, uint32_t address) override {
        // The mask works as a wrap-around because the size is a power of two: address 0x10000
        // reads byte 0. The access class is ignored, so all kinds of read share this memory.
        return memory[address & (memory.size() - 1)];
    }
};

TEST(RenderHashes, ChipOnABusyRegisterStream) {
    // Declared before the chip so that it outlives it, since the chip reads its memory through
    // this object.
    RomOwner owner;
    opna::Ym2608 chip(owner);
    // Each port has two addresses, register number first and then value: 0 and 1 for port 0, 2 and
    // 3 for port 1. The casts keep the low 8 bits, so a 15-bit draw can be passed as it is.
    auto write = [&](int port, uint32_t reg, uint32_t value) {
        chip.write(port * 2, static_cast<uint8_t>(reg));
        chip.write(port * 2 + 1, static_cast<uint8_t>(value));
    };
    uint32_t seed = 1;
    // A fixed generator instead of rand, whose sequence differs between libraries. The recorded
    // hash depends on the number and order of draws: one added, removed or moved changes all later
    // register values.
    auto next = [&] {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) & 0x7fff;
    };
    write(0, 0x29, 0x80);
    write(0, 0x22, 0x0b);
    write(0, 0x11, 0x3f);
    write(0, 0x07, 0x30);
    write(0, 0x0d, 0x0e);
    // Both sides on and level 0x1c for the six rhythm instruments.
    for (uint32_t r = 0x18; r <= 0x1d; ++r) write(0, r, 0xdc);
    // ADPCM-B repeating a stretch of memory.
    for (auto [reg, value] : {std::pair{0x01, 0xc2},
                              {0x02, 0x00},
                              {0x03, 0x00},
                              {0x04, 0x3f},
                              {0x05, 0x00},
                              {0x0c, 0xff},
                              {0x0d, 0xff},
                              {0x09, 0x40},
                              {0x0a, 0x25},
                              {0x0b, 0x80},
                              {0x00, 0xb0}})
        write(1, reg, value);

    Fnv1a hash;
    std::vector<opna::Frame> frames(4096);
    for (int block = 0; block < 960; ++block) {  // about four seconds
        for (int port = 0; port < 2; ++port) {
            for (uint32_t ch = 0; ch < 3; ++ch) {
                write(port, 0xb0 + ch, next() & 0x3f);
                write(port, 0xb4 + ch, 0xc0 | (next() & 0x37));
                // Steps of four pick the operator and ch the channel within it, so 0x30 to 0x3e
                // are written without 0x33, 0x37 and 0x3b.
                for (uint32_t op = 0; op < 16; op += 4) {
                    write(port, 0x30 + op + ch, next());
                    write(port, 0x40 + op + ch, next() & 0x3f);
                    write(port, 0x50 + op + ch, next());
                    write(port, 0x60 + op + ch, next());
                    write(port, 0x70 + op + ch, next() & 0x1f);
                    write(port, 0x80 + op + ch, next());
                    // A value from 8 to 15 on one block in eight and 0 on the others, where
                    // nothing is drawn.
                    write(port, 0x90 + op + ch, (block & 7) == 0 ? 8 + (next() & 7) : 0);
                }
                // The high part goes first: the chip holds it back until the low byte at 0xa0 is
                // written, then takes both together.
                write(port, 0xa4 + ch, next() & 0x3f);
                write(port, 0xa0 + ch, next());
            }
        }
        // Odd blocks key on all four operators of each channel and even blocks release them.
        // Channel number 3 is not used by the chip, so the second three are 4 to 6.
        for (uint32_t ch : {0, 1, 2, 4, 5, 6}) write(0, 0x28, (block & 1) ? 0xf0 | ch : ch);
        chip.clock_once();
        for (uint32_t r = 0; r < 6; ++r) write(0, r, next());
        write(0, 0x06, next() & 0x1f);
        // The condition is evaluated first, so this takes one draw or two, in a fixed order.
        for (uint32_t r = 8; r < 11; ++r) write(0, r, (next() & 1) ? 0x10 : next() & 0x0f);
        write(0, 0x0b, next());
        if ((block & 15) == 0) write(0, 0x0d, 8 + (next() & 7));
        // The mask leaves bit 7 clear, so these writes key instruments on and never dump them.
        if ((block & 3) == 0) write(0, 0x10, next() & 0x3f);
        if ((block & 31) == 16) write(0, 0x27, 0x40);  // channel 3's own frequencies
        // With the line above, the setting is on for blocks 16 to 31 of each 32 and off for the
        // first 16.
        if ((block & 31) == 0) write(0, 0x27, 0x00);
        chip.generate(frames.data(), static_cast<uint32_t>(frames.size()));
        for (const opna::Frame& f : frames) {
            // Copied out field by field so that the hash covers exactly these 12 bytes, whatever
            // else the frame type holds or however it is padded.
            const int32_t values[3] = {f.fm_left, f.fm_right, f.ssg};
            hash.add(values, sizeof values);
        }
    }
    EXPECT_EQ(hex(hash.value), hex(0x55d6b3a6158f4b05ull));
}

}  // namespace
