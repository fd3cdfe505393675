// The own WAV reader: what it accepts, how it mixes stereo down, and that damaged files are
// refused without reading outside them.
#include "fmplayer/pcm_wav_reader.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/fmplayer/pcm_test_files.h"

using namespace fmplayer;

using namespace pcm_test;

namespace {

// Joins ready-made chunks in the order given and wraps them with riff, so a case can reorder,
// repeat or leave out chunks, which wav_file gives no way to do.
Bytes with_chunks(std::initializer_list<Bytes> parts) {
    Bytes chunks;
    for (const Bytes& p : parts) chunks.insert(chunks.end(), p.begin(), p.end());
    return riff(chunks);
}

// The declared size is 64 bits wide so that a case can claim 0xFFFFFFFF bytes without that value
// turning into the default of -1.
Bytes chunk(std::string_view tag, const Bytes& body, int64_t declared = -1) {
    Bytes b;
    put_chunk(b, tag, body, declared);
    return b;
}

Bytes fmt(const WavFormat& f = {}) {
    return chunk("fmt ", fmt_body(f));
}

Bytes data(const std::vector<int16_t>& values) {
    return chunk("data", pcm16_body(values));
}

}  // namespace

TEST(PcmWavReader, AcceptsAndDecodes) {
    struct Case {
        const char* what;
        Bytes file;
        std::vector<int16_t> samples;
        uint32_t rate;
    };
    // The third stereo pair in the table sums to -65536, which does not fit in 16 bits, so the
    // mean has to be taken in a wider type. The second, (-3 + 0) / 2, gives -1 and not -2.
    const WavFormat stereo{1, 2, 8000, 16};
    // Five bytes hold two little-endian samples, 1 and 2; the trailing 9 is half a sample and must
    // be dropped.
    Bytes odd_data = with_chunks({fmt(), chunk("data", Bytes{1, 0, 2, 0, 9})});
    // The order of chunks matters in several rows. After the three-byte LIST chunk a pad byte
    // follows, and a walk that did not skip it would read the next tag one byte early. The
    // oversized junk chunk is harmless here because the data chunk was already found; the same
    // chunk placed before the data is refused in the next test.
    const Case cases[] = {
        {"mono", wav_file({0, 1, -1, 32767, -32768}), {0, 1, -1, 32767, -32768}, 22050},
        {"stereo mean rounds toward zero",
         wav_file({3, 4, -3, 0, -32768, -32768}, stereo),
         {3, -1, -32768},
         8000},
        {"one mono frame in 46 bytes", wav_file({42}), {42}, 22050},
        {"odd chunk before the data is padded",
         with_chunks({fmt(), chunk("LIST", Bytes{1, 2, 3}), data({7, 8})}),
         {7, 8},
         22050},
        {"odd data size keeps whole frames", odd_data, {1, 2}, 22050},
        {"a later data chunk replaces an earlier one",
         with_chunks({fmt(), data({1}), data({2, 3})}),
         {2, 3},
         22050},
        {"data before fmt", with_chunks({data({4, 5}), fmt()}), {4, 5}, 22050},
        {"a chunk running past the end stops the walk after the data",
         with_chunks({fmt(), data({9, 10}), chunk("junk", Bytes{0, 0}, 0xFFFFFFFF)}),
         {9, 10},
         22050},
        {"rate 8000 is the lowest", wav_file({1}, WavFormat{1, 1, 8000, 16}), {1}, 8000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PcmSample out;
        ASSERT_TRUE(parse_pcm_wav(c.file, out));
        EXPECT_EQ(out.samples, c.samples);
        EXPECT_EQ(out.rate, c.rate);
    }
}

TEST(PcmWavReader, RefusesDamagedAndUnsupportedFiles) {
    struct Case {
        const char* what;
        Bytes file;
    };
    Bytes no_riff = wav_file({1, 2});
    // Bytes 0 to 3 hold the RIFF tag and bytes 8 to 11 the WAVE tag, so one changed byte breaks
    // each.
    no_riff[0] = 'X';
    Bytes no_wave = wav_file({1, 2});
    no_wave[8] = 'X';
    Bytes header_only = wav_file({});  // 44 bytes
    Bytes cut_in_data = wav_file({1});
    cut_in_data.resize(45);  // the data chunk claims 2 bytes, 1 is there
    // Three samples make 44 + 6 = 50 bytes; with 49 left, the data chunk claims one byte more than
    // the file has.
    Bytes truncated_tail = wav_file({5, 6, 7});
    truncated_tail.resize(truncated_tail.size() - 1);
    // Two bytes short of the 16 a PCM format needs. The extra pad chunk in its row brings the file
    // to 60 bytes, so its total length is not a reason to refuse it.
    Bytes short_fmt_body = fmt_body({});
    short_fmt_body.resize(14);
    // Each row aims at one reason for refusal. Some sit right beside an accepted value: rate 7999
    // against 8000, or two bytes of stereo data where a frame takes four.
    const Case cases[] = {
        {"not RIFF", no_riff},
        {"not WAVE", no_wave},
        {"44-byte header without samples", header_only},
        {"data chunk cut short", cut_in_data},
        {"file ends one byte early", truncated_tail},
        {"absurd data size",
         with_chunks({fmt(), chunk("data", pcm16_body({1, 2, 3, 4}), 0x7FFFFFF0)})},
        {"absurd size of a chunk before the data",
         with_chunks({fmt(), chunk("junk", Bytes{0, 0}, 0xFFFFFFFF), data({1, 2})})},
        {"no data chunk", with_chunks({fmt(), chunk("LIST", Bytes(20, 0))})},
        {"no fmt chunk", with_chunks({chunk("LIST", Bytes(20, 0)), data({1, 2})})},
        {"fmt chunk under 16 bytes",
         with_chunks({chunk("fmt ", short_fmt_body), chunk("pad ", Bytes(8, 0)), data({1})})},
        {"8-bit", wav_file({0x7F7F, 0x7F7F}, WavFormat{1, 1, 22050, 8})},
        {"24-bit", wav_file({1, 2, 3}, WavFormat{1, 1, 22050, 24})},
        {"float format tag", wav_file({1, 2}, WavFormat{3, 1, 22050, 16})},
        {"extensible format tag", wav_file({1, 2}, WavFormat{0xFFFE, 1, 22050, 16})},
        {"three channels", wav_file({1, 2, 3}, WavFormat{1, 3, 22050, 16})},
        {"no channels", wav_file({1, 2}, WavFormat{1, 0, 22050, 16})},
        {"rate below 8000", wav_file({1, 2}, WavFormat{1, 1, 7999, 16})},
        {"stereo data smaller than a frame",
         with_chunks({fmt(WavFormat{1, 2, 22050, 16}), data({1}), chunk("pad ", Bytes(2, 0))})},
        {"too short to hold a header", Bytes{'R', 'I', 'F', 'F'}},
        {"empty", Bytes{}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PcmSample out;
        // Values that no row contains, so a parser that clears or partly fills the result before
        // refusing is caught.
        out.samples = {99};
        out.rate = 12345;
        EXPECT_FALSE(parse_pcm_wav(c.file, out));
        // A refused file leaves the result as it was.
        EXPECT_EQ(out.samples, std::vector<int16_t>{99});
        EXPECT_EQ(out.rate, 12345u);
    }
}

TEST(PcmWavReader, ReadsOnlyRegularFilesOfAtMost128MiB) {
    const std::filesystem::path folder = fresh_folder("pcm_wav_reader_files");
    write_bytes(folder / "good.wav", wav_file({1, 2, 3}));
    std::filesystem::create_directory(folder / "folder.wav");
    // A sparse file one byte over the limit: refused before anything is read.
    {
        // The temporary stream closes at the end of this statement, so the byte is written out
        // before the file is resized.
        std::ofstream(folder / "huge.wav").put('R');
        std::filesystem::resize_file(folder / "huge.wav", kPcmWavMaxFileSize + 1);
    }

    PcmSample out;
    EXPECT_TRUE(read_pcm_wav(u16(folder / "good.wav"), out));
    EXPECT_EQ(out.samples, (std::vector<int16_t>{1, 2, 3}));
    EXPECT_FALSE(read_pcm_wav(u16(folder / "folder.wav"), out));
    EXPECT_FALSE(read_pcm_wav(u16(folder / "missing.wav"), out));
    EXPECT_FALSE(read_pcm_wav(u16(folder / "huge.wav"), out));
    EXPECT_FALSE(read_pcm_wav(u"", out));
}
