/*
 * The tests build register logs in memory with VgmWriter, pass the file bytes to
 * cli::vgm::render() through play(), and judge what comes back. A sink collects the rendered
 * blocks as interleaved stereo, so indices into the PCM count samples, two to a frame. Loudness is
 * measured with rms(), pitch with frequency(), and length, warnings and errors are read from the
 * summary and the error text. Log waits are counted at 44100 Hz whatever the output rate, which is
 * where the expected frame counts come from. The random streams check that damaged logs still
 * return within the time limit.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "cli/vgm_player.h"
#include "tests/opna/vgm_writer.h"

using opna_test::VgmWriter;

namespace {

struct Rendered {
    bool ok = false;
    std::vector<int16_t> pcm;
    cli::vgm::RenderSummary summary;
    std::string error;
};

Rendered play(const std::vector<uint8_t>& file, cli::vgm::RenderOptions options = {}) {
    Rendered r;
    // The count is in frames, so twice as many values are copied. The sink appends, because the
    // renderer may deliver the song in several blocks.
    cli::vgm::FrameSink sink = [&](const int16_t* frames, size_t count) {
        r.pcm.insert(r.pcm.end(), frames, frames + count * 2);
    };
    r.ok = cli::vgm::render(file, options, sink, r.summary, r.error);
    return r;
}

// A short song: an FM note on channel 1, an SSG tone on channel A and a bass drum.
VgmWriter demo_log() {
    VgmWriter w;
    // These set up the whole channel before the key-on below, so the note starts with its final
    // settings.
    w.port0(0x29, 0x80).port0(0xb0, 0x07).port0(0xb4, 0xc0);
    for (uint8_t op : {0x00, 0x04, 0x08, 0x0c}) {
        // Register 0x40 is an attenuation: 0 is the loudest and 127 the quietest, so only the
        // first operator is really heard.
        w.port0(0x30 + op, 0x01).port0(0x40 + op, op == 0 ? 0 : 127).port0(0x50 + op, 0x1f);
        w.port0(0x80 + op, 0x0f);
    }
    // The high frequency byte at 0xa4 is held by the chip until 0xa0 is written, so the two must
    // stay in this order. The key-on at 0x28 comes last.
    w.port0(0xa4, 0x22).port0(0xa0, 0x10).port0(0x28, 0xf0);
    // The tone period is 0x01 << 8 | 0x1c = 284. The mixer bits switch off when set, so 0x3e
    // leaves just the tone of channel A on.
    w.port0(0x00, 0x1c).port0(0x01, 0x01).port0(0x07, 0x3e).port0(0x08, 0x0c);
    // The levels precede the write to 0x10, which starts the drum.
    w.port0(0x11, 0x3f).port0(0x18, 0xdf).port0(0x10, 0x01);
    // Half a second of sound, followed by a tenth of a second after the FM key-off and the SSG
    // volume of zero: 22050 + 4410 = 26460 samples.
    w.wait(22050);
    w.port0(0x28, 0x00).port0(0x08, 0x00).wait(4410);
    return w;
}

// The bounds are sample indices, with to exclusive. It must be greater than from, or the division
// gives no usable number.
double rms(const std::vector<int16_t>& pcm, size_t from, size_t to) {
    double sum = 0;
    for (size_t i = from; i < to; ++i) sum += double(pcm[i]) * pcm[i];
    return std::sqrt(sum / double(to - from));
}

TEST(VgmPlayer, RendersFmSsgAndRhythmOfALog) {
    cli::vgm::RenderOptions options;
    // No real drum recording is needed: the test asks only whether bytes from the ROM reach the
    // output.
    options.rhythm_rom.assign(8192, 0x37);
    Rendered r = play(demo_log().finish(), options);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_TRUE(r.summary.warning.empty()) << r.summary.warning;
    EXPECT_EQ(r.summary.frames, 22050u + 4410u);
    ASSERT_EQ(r.pcm.size(), r.summary.frames * 2);
    // 44100 samples are the first 22050 frames, the stretch in which the notes are held. The tail
    // is left out because it would lower the average.
    EXPECT_GT(rms(r.pcm, 0, 44100), 1000);

    // Without the FM and SSG notes, only the rhythm ROM makes the log audible.
    VgmWriter drum;
    drum.port0(0x11, 0x3f).port0(0x18, 0xdf).port0(0x10, 0x01).wait(4410);
    Rendered with_rom = play(drum.finish(), options);
    Rendered without_rom = play(drum.finish());
    EXPECT_GT(rms(with_rom.pcm, 0, with_rom.pcm.size()), 10);
    // Exactly zero, not just quiet: with no ROM the drum adds nothing, and the idle FM and SSG
    // parts add no offset either.
    EXPECT_EQ(rms(without_rom.pcm, 0, without_rom.pcm.size()), 0);
}

TEST(VgmPlayer, CompressedLogAndOtherRatesGiveTheSameSong) {
    std::vector<uint8_t> plain = demo_log().finish();
    Rendered a = play(plain);
    Rendered b = play(VgmWriter::gzip(plain));
    ASSERT_TRUE(b.ok) << b.error;
    // Compared sample by sample, so unpacking must give the renderer the very same log.
    EXPECT_EQ(a.pcm, b.pcm);
    cli::vgm::RenderOptions options;
    options.rate = 22050;
    Rendered c = play(plain, options);
    // The waits keep their length in time, so half the rate gives half the frames: 26460 / 2 =
    // 13230.
    EXPECT_EQ(c.summary.frames, (22050u + 4410u) / 2);
}

TEST(VgmPlayer, Ym2203LogPlaysOnTheSameChip) {
    // A YM2608 clock of zero leaves the YM2203 as the only chip the header names.
    VgmWriter w(0, 3993600);
    w.ym2203(0x00, 0x1c).ym2203(0x01, 0x01).ym2203(0x07, 0x3e).ym2203(0x08, 0x0f).wait(4410);
    Rendered r = play(w.finish());
    ASSERT_TRUE(r.ok);
    EXPECT_GT(rms(r.pcm, 0, r.pcm.size()), 1000);
}

TEST(VgmPlayer, DeltaTDataBlockFeedsAdpcmB) {
    VgmWriter w;
    // The block must come before the register writes that start playback, since they play from the
    // memory it fills.
    w.data_block(0x81, 0, std::vector<uint8_t>(256, 0x71));
    // The end address 0x0007 counts units of 32 bytes, so playback covers (7 + 1) * 32 = 256
    // bytes, just the size of the block.
    w.port1(0x01, 0xc2).port1(0x04, 0x07).port1(0x05, 0x00).port1(0x0c, 0xff).port1(0x0d, 0xff);
    // The write to 0x00 starts playback and therefore follows the addresses, the speed and the
    // level.
    w.port1(0x0a, 0x40).port1(0x0b, 0xff).port1(0x00, 0xa0).wait(2000);
    Rendered r = play(w.finish());
    ASSERT_TRUE(r.ok);
    EXPECT_GT(rms(r.pcm, 0, r.pcm.size()), 100);
}

TEST(VgmPlayer, MalformedFilesAreRefusedOrStopCleanly) {
    std::vector<uint8_t> good = demo_log().finish();
    struct BadCase {
        const char* name;
        std::vector<uint8_t> file;
        // True when render() must accept the file, even if it then stops early and says so in the
        // warning.
        bool playable;
        const char* warning_part;  // expected in the warning when playable
    };
    // Overwrites bytes in a copy of the good file without changing its length, so each case
    // differs in one header field. The bytes must fit inside the file.
    auto with = [&](size_t at, std::initializer_list<uint8_t> bytes) {
        std::vector<uint8_t> f = good;
        std::copy(bytes.begin(), bytes.end(), f.begin() + static_cast<long>(at));
        return f;
    };
    // The commands here are three bytes long and 40 = 13 * 3 + 1, so the cut leaves the fourteenth
    // with its command byte and no operands.
    std::vector<uint8_t> truncated(good.begin(), good.begin() + 0x80 + 40);
    std::vector<uint8_t> unknown = VgmWriter().wait(100).bytes({0x2f, 0x00}).wait(100).finish();
    // Two commands of different lengths, with one and two operands. A wrong length for either
    // would make the player take an operand for the next command.
    std::vector<uint8_t> skipped =
        VgmWriter().bytes({0x4f, 0x00, 0xb5, 0x01, 0x02}).wait(100).finish();
    // The length reads 0x7fffffff, low byte first. Adding it to a read position would overflow a
    // signed 32-bit sum, so the bounds check has to cope with that.
    std::vector<uint8_t> block_too_long =
        VgmWriter().bytes({0x67, 0x66, 0x81, 0xff, 0xff, 0xff, 0x7f}).finish();
    std::vector<uint8_t> cut_wait = VgmWriter().bytes({0x61, 0x10}).finish();
    // Left in place, 0x66 would be taken as the missing high byte, giving a complete wait of
    // 0x6610 = 26128 samples.
    cut_wait.pop_back();  // remove the end command too
    cut_wait.resize(cut_wait.size());
    // Refused cases carry a null warning_part, which is never read. In "end offset short" the
    // offset 0x50 counts from its own position 0x04, so the file claims to end at 0x54, before the
    // commands at 0x80.
    const BadCase cases[] = {
        {"empty", {}, false, nullptr},
        {"not vgm", std::vector<uint8_t>(0x100, 0x20), false, nullptr},
        {"data offset beyond the end", with(0x34, {0xff, 0xff, 0xff, 0x00}), false, nullptr},
        {"damaged gzip", {0x1f, 0x8b, 0x08, 0x00, 0x01, 0x02}, false, nullptr},
        {"truncated mid-command", truncated, true, "cut off"},
        {"unknown command", unknown, true, "unknown command 0x2F"},
        {"documented commands skipped", skipped, true, ""},
        {"data block too long", block_too_long, true, "data block"},
        {"wait cut off", cut_wait, true, "cut off"},
        {"old version", with(0x08, {0x01, 0x01, 0x00, 0x00}), true, ""},
        {"end offset short", with(0x04, {0x50, 0x00, 0x00, 0x00}), true, "without an end"},
    };
    for (const auto& c : cases) {
        Rendered r = play(c.file);
        EXPECT_EQ(r.ok, c.playable) << c.name << ": " << r.error;
        if (!c.playable) {
            EXPECT_FALSE(r.error.empty()) << c.name;
        } else {
            EXPECT_NE(r.summary.warning.find(c.warning_part), std::string::npos)
                << c.name << ": " << r.summary.warning;
        }
    }
}

// Frequency of the left channel from its upward zero crossings.
double frequency(const std::vector<int16_t>& pcm, double rate) {
    // The mean serves as the zero line, since a tone that swings between silence and a positive
    // level would never cross zero itself. Just the left samples, at even indices, are used.
    double mean = 0;
    for (size_t i = 0; i < pcm.size(); i += 2) mean += pcm[i];
    mean /= double(pcm.size() / 2);
    int crossings = 0;
    size_t first = 0, last = 0;
    // Starts at the second frame because each step looks back at the previous left sample.
    for (size_t i = 2; i < pcm.size(); i += 2) {
        if (pcm[i - 2] < mean && pcm[i] >= mean) {
            if (crossings++ == 0) first = i / 2;
            last = i / 2;
        }
    }
    // The crossings enclose one period fewer than their number: at frames 100, 200 and 300 the
    // result is 2 * 44100 / 200 = 441 Hz. Fewer than two crossings, as in silence or an empty
    // recording, give 0.
    return crossings > 1 ? (crossings - 1) * rate / double(last - first) : 0;
}

TEST(VgmPlayer, SsgPitchFollowsTheChipClockOfTheLog) {
    struct ClockCase {
        uint32_t ym2608_clock, ym2203_clock;
        double hz;  // of SSG period 284
    };
    // 7987200 / 64 and 3993600 / 32 are both 124800, so the two chips reach the same pitch, 439.4
    // Hz, through different dividers. The round clocks give 440.1 Hz.
    const ClockCase cases[] = {
        {7987200, 0, 124800.0 / 284},
        {0, 3993600, 124800.0 / 284},
        {8000000, 0, 8000000.0 / 64 / 284},
        {0, 4000000, 4000000.0 / 32 / 284},
        {0x40000000 | 7987200, 0, 124800.0 / 284},  // second-chip flag ignored
    };
    for (const auto& c : cases) {
        VgmWriter w(c.ym2608_clock, c.ym2203_clock);
        // Any nonzero YM2608 clock selects that chip's command, including the one that carries the
        // flag bit.
        auto reg = [&](uint8_t r, uint8_t v) { c.ym2608_clock ? w.port0(r, v) : w.ym2203(r, v); };
        reg(0x00, 284 & 0xff);
        reg(0x01, 284 >> 8);
        reg(0x07, 0x3e);
        reg(0x08, 0x0f);
        w.wait(44100);
        Rendered r = play(w.finish());
        // The tolerance is about 0.44 Hz, less than the 0.7 Hz between the two clocks, so a player
        // that ignored the header clock would fail.
        EXPECT_NEAR(frequency(r.pcm, 44100), c.hz, c.hz * 0.001)
            << c.ym2608_clock << " " << c.ym2203_clock;
    }
}

TEST(VgmPlayer, RandomCommandStreamsNeverHangOrCrash) {
    // The fixed seed repeats the same streams on each run, so a failing round can be reproduced.
    std::mt19937 rng(2024);
    cli::vgm::RenderOptions options;
    options.max_seconds = 2;
    options.rhythm_rom.assign(8192, 0x5a);
    const uint8_t commands[] = {0x55, 0x56, 0x57, 0x61, 0x62, 0x63, 0x67, 0x70, 0x7f, 0x80,
                                0x4f, 0x50, 0xa0, 0xb0, 0xc0, 0xe0, 0x90, 0x93, 0x68, 0x66};
    for (int round = 0; round < 40; ++round) {
        VgmWriter w;
        for (int i = 0; i < 3000; ++i) {
            // The first 20 rounds pick from 19 entries and so never choose the last, 0x66, which
            // ends a log. Later rounds may choose it and stop early.
            uint8_t cmd = commands[rng() % (round < 20 ? 19 : 20)];
            if (cmd == 0x61) {
                // At most 63 samples, so that many commands are carried out before the time limit
                // ends the song.
                w.bytes({cmd, static_cast<uint8_t>(rng() % 64), 0});
            } else if (cmd == 0x67) {
                std::vector<uint8_t> data(rng() % 300);
                for (auto& b : data) b = static_cast<uint8_t>(rng());
                // Blocks may be empty, and one that starts close to the top of the range runs past
                // 0x40000.
                w.data_block(rng() % 2 ? 0x81 : 0x00, rng() % 0x40000, data);
            } else {
                w.bytes({cmd});
                int operands = cmd == 0x93                    ? 10
                               : cmd == 0x68                  ? 11
                               : (cmd >= 0x70 && cmd <= 0x80) ? 0
                                                              : 2;
                for (int k = 0; k < operands; ++k) w.bytes({static_cast<uint8_t>(rng())});
            }
        }
        std::vector<uint8_t> file = w.finish();
        // At most 99 bytes go, while 3000 commands take at least 3000, so the header stays whole
        // and the file must still be accepted.
        if (round % 3 == 0) file.resize(file.size() - rng() % 100);  // cut anywhere
        Rendered r = play(file, options);
        EXPECT_TRUE(r.ok) << r.error;
        EXPECT_LE(r.summary.frames, 2u * 44100u);
    }
}

TEST(VgmPlayer, RandomBytesAfterAValidHeaderNeverHang) {
    std::mt19937 rng(99);
    cli::vgm::RenderOptions options;
    options.max_seconds = 5;
    for (int round = 0; round < 50; ++round) {
        std::vector<uint8_t> file = VgmWriter().finish();
        // Removes the end command, which would otherwise stop the log ahead of the random bytes.
        file.pop_back();
        for (int i = 0; i < 2000; ++i) file.push_back(static_cast<uint8_t>(rng()));
        Rendered r = play(file, options);
        EXPECT_TRUE(r.ok);
        EXPECT_LE(r.summary.frames, 5u * 44100u);
    }
}

}  // namespace
