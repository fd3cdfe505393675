// The rhythm WAV reader: what it accepts, what it refuses, and that no damaged file makes
// it read or write outside the bytes it was given.
#include "fmplayer/rhythm_wav_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "tests/fmplayer/rhythm_test_files.h"

using namespace fmplayer;

using namespace rhythm_test;

namespace {

constexpr uint32_t kCapacity = 64;
const std::vector<int16_t> kSamples = {100, -200, 300, -32768, 32767, 0, 7, -7};

Bytes fmt16() {
    return fmt_body(WavFormat{1, 1, 8000, 16});
}

Bytes truncated(Bytes b, size_t size) {
    b.resize(size);
    return b;
}

struct Case {
    const char* name;
    Bytes file;
    bool accepted;
    uint32_t count = 0;
    uint32_t rate = 0;
};

std::vector<Case> cases() {
    std::vector<Case> c;
    c.push_back({"plain mono 16-bit", wav(kSamples), true, 8, 8000});
    c.push_back({"lowest rate", wav(kSamples, {1, 1, 4000, 16}), true, 8, 4000});
    c.push_back({"rate below 4000", wav(kSamples, {1, 1, 3999, 16}), false});
    c.push_back({"stereo", wav(kSamples, {1, 2, 8000, 16}), false});
    c.push_back({"8-bit", wav(kSamples, {1, 1, 8000, 8}), false});
    c.push_back({"float format", wav(kSamples, {3, 1, 8000, 16}), false});
    c.push_back(
        {"exactly the capacity", wav(std::vector<int16_t>(kCapacity, 5)), true, kCapacity, 8000});
    c.push_back(
        {"one sample over the capacity", wav(std::vector<int16_t>(kCapacity + 1, 5)), false});
    {
        // An odd data size keeps the whole samples only.
        Bytes ch;
        put_chunk(ch, "fmt ", fmt16());
        put_chunk(ch, "data", Bytes{1, 0, 2, 0, 3});
        c.push_back({"odd data size", riff(ch), true, 2, 8000});
    }
    {
        Bytes ch;
        put_chunk(ch, "fmt ", fmt16());
        put_chunk(ch, "data", Bytes{9});
        ch.resize(ch.size() + 20, 0);  // keeps the file above the minimum size
        c.push_back({"data of one byte", riff(ch), false});
    }
    {
        // Declared longer than the file: only the samples present are kept.
        Bytes ch;
        put_chunk(ch, "fmt ", fmt16());
        put_chunk(ch, "data", pcm16_body(kSamples), 40);
        c.push_back({"data declared past the end", riff(ch), true, 8, 8000});
    }
    {
        Bytes ch;
        put_chunk(ch, "fmt ", fmt16());
        put_chunk(ch, "data", pcm16_body(kSamples), 0xFFFFFFFF);
        c.push_back({"absurd data size", riff(ch), false});
    }
    {
        // Only the header of the data chunk lies in the file: nothing to play.
        Bytes ch;
        put_chunk(ch, "fmt ", fmt16());
        put_chunk(ch, "LIST", Bytes(8, 0));
        put_chunk(ch, "data", Bytes{}, 16);
        c.push_back({"data chunk with no bytes present", riff(ch), false});
    }
    {
        // Unknown chunks, one of odd size with its pad byte, are skipped.
        Bytes ch;
        put_chunk(ch, "LIST", Bytes{1, 2, 3});
        put_chunk(ch, "fmt ", fmt16());
        put_chunk(ch, "fact", Bytes(4, 0));
        put_chunk(ch, "data", pcm16_body(kSamples));
        c.push_back({"other chunks skipped", riff(ch), true, 8, 8000});
    }
    {
        // A longer fmt chunk (extension bytes) is fine.
        Bytes f = fmt16();
        f.insert(f.end(), {0, 0});
        Bytes ch;
        put_chunk(ch, "fmt ", f);
        put_chunk(ch, "data", pcm16_body(kSamples));
        c.push_back({"fmt with extension", riff(ch), true, 8, 8000});
    }
    {
        // A fmt chunk below 16 bytes is skipped, so no format was seen.
        Bytes ch;
        put_chunk(ch, "fmt ", truncated(fmt16(), 14));
        put_chunk(ch, "data", pcm16_body(kSamples));
        c.push_back({"short fmt", riff(ch), false});
    }
    {
        Bytes ch;
        put_chunk(ch, "data", pcm16_body(kSamples));
        put_chunk(ch, "fmt ", fmt16());
        c.push_back({"data before fmt", riff(ch), false});
    }
    {
        Bytes ch;
        put_chunk(ch, "fmt ", fmt16());
        put_chunk(ch, "LIST", Bytes(8, 0), 1000);
        put_chunk(ch, "data", pcm16_body(kSamples));
        c.push_back({"other chunk past the end", riff(ch), false});
    }
    {
        Bytes ch;
        put_chunk(ch, "fmt ", fmt16(), 0x7FFFFFFF);
        put_chunk(ch, "data", pcm16_body(kSamples));
        c.push_back({"fmt past the end", riff(ch), false});
    }
    {
        // The file ends in the middle of the next chunk's header.
        Bytes ch;
        put_chunk(ch, "fmt ", fmt16());
        put_chunk(ch, "LIST", Bytes(16, 0));
        ch.insert(ch.end(), {'d', 'a', 't'});
        c.push_back({"cut inside a chunk header", riff(ch), false});
    }
    {
        Bytes ch;
        put_chunk(ch, "fmt ", fmt16());
        put_chunk(ch, "LIST", Bytes(16, 0));
        c.push_back({"no data chunk", riff(ch), false});
    }
    {
        Bytes b = wav(kSamples);
        b[0] = 'X';
        c.push_back({"not RIFF", b, false});
    }
    {
        Bytes b = wav(kSamples);
        b[8] = 'X';
        c.push_back({"not WAVE", b, false});
    }
    c.push_back({"below 44 bytes", truncated(wav(kSamples), 43), false});
    c.push_back({"empty", Bytes{}, false});
    return c;
}

}  // namespace

TEST(RhythmWavReader, AcceptsAndRefusesFiles) {
    for (const Case& c : cases()) {
        // The file lives in a block of exactly its size, so the sanitizers see any read
        // beyond it; the destination has a guard area that must stay untouched.
        const Bytes file = c.file;
        std::vector<int16_t> dest(kCapacity + 8, 0x5A5A);
        RhythmWavInfo info;
        const bool ok = parse_rhythm_wav(file, dest.data(), kCapacity, info);
        EXPECT_EQ(ok, c.accepted) << c.name;
        for (size_t i = kCapacity; i < dest.size(); ++i) ASSERT_EQ(dest[i], 0x5A5A) << c.name;
        if (!ok || !c.accepted) continue;
        EXPECT_EQ(info.count, c.count) << c.name;
        EXPECT_EQ(info.rate, c.rate) << c.name;
        if (c.count == kSamples.size()) {
            EXPECT_TRUE(std::equal(kSamples.begin(), kSamples.end(), dest.begin())) << c.name;
        }
    }
}

TEST(RhythmWavReader, OddDataSizeKeepsTheWholeSamples) {
    Bytes ch;
    put_chunk(ch, "fmt ", fmt16());
    put_chunk(ch, "data", Bytes{0x34, 0x12, 0xFF, 0xFF, 0x77});
    const Bytes file = riff(ch);
    int16_t dest[4] = {9, 9, 9, 9};
    RhythmWavInfo info;
    ASSERT_TRUE(parse_rhythm_wav(file, dest, 4, info));
    EXPECT_EQ(info.count, 2u);
    EXPECT_EQ(dest[0], 0x1234);
    EXPECT_EQ(dest[1], -1);
    EXPECT_EQ(dest[2], 9);
}

// Random damage to a good file (flipped bytes, overwritten sizes, cuts) never makes the
// reader touch memory outside the file or the destination, and whatever it accepts is
// something the file could hold.
TEST(RhythmWavReader, SurvivesRandomDamage) {
    Bytes ch;
    put_chunk(ch, "LIST", Bytes{1, 2, 3, 4, 5});
    put_chunk(ch, "fmt ", fmt16());
    put_chunk(ch, "data", pcm16_body(std::vector<int16_t>(48, 1000)));
    const Bytes good = riff(ch);

    std::mt19937 rng(20261215);
    int accepted = 0;
    for (int round = 0; round < 20000; ++round) {
        Bytes file = good;
        const int edits = 1 + static_cast<int>(rng() % 4);
        for (int e = 0; e < edits; ++e) {
            const size_t at = rng() % file.size();
            switch (rng() % 4) {
                case 0:
                    file[at] = static_cast<uint8_t>(rng());
                    break;
                case 1:
                    file[at] ^= static_cast<uint8_t>(1u << (rng() % 8));
                    break;
                case 2:  // a 32-bit value, as chunk sizes are
                    for (size_t i = at; i < std::min(file.size(), at + 4); ++i) {
                        file[i] = static_cast<uint8_t>(rng());
                    }
                    break;
                default:
                    file.resize(at);
                    break;
            }
            if (file.empty()) break;
        }
        file.shrink_to_fit();
        std::vector<int16_t> dest(kCapacity + 8, 0x5A5A);
        RhythmWavInfo info;
        if (parse_rhythm_wav(file, dest.data(), kCapacity, info)) {
            ++accepted;
            ASSERT_GE(info.count, 1u);
            ASSERT_LE(info.count, kCapacity);
            ASSERT_LE(2u * info.count, file.size());
            ASSERT_GE(info.rate, 4000u);
        }
        for (size_t i = kCapacity; i < dest.size(); ++i) ASSERT_EQ(dest[i], 0x5A5A);
    }
    // The damage must leave some files readable, or the test would prove little.
    EXPECT_GT(accepted, 100);
}

TEST(RhythmWavReader, ReadsFilesUpToTwoMegabytes) {
    TempFolder dir;
    const Bytes good = wav(kSamples);
    Bytes big = good;
    big.resize(kRhythmWavMaxFileSize + 1, 0);  // trailing bytes after the data chunk
    Bytes largest = good;
    largest.resize(kRhythmWavMaxFileSize, 0);
    write_bytes(dir / "good.wav", good);
    write_bytes(dir / "largest.wav", largest);
    write_bytes(dir / "big.wav", big);

    struct FileCase {
        const char* name;
        bool accepted;
    };
    const FileCase files[] = {
        {"good.wav", true}, {"largest.wav", true}, {"big.wav", false}, {"missing.wav", false}};
    for (const FileCase& f : files) {
        std::vector<int16_t> dest(kCapacity);
        RhythmWavInfo info;
        EXPECT_EQ(read_rhythm_wav(u16(dir / f.name), dest.data(), kCapacity, info), f.accepted)
            << f.name;
    }
}
