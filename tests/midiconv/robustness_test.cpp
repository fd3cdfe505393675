// Damaged and random songs: conversion never crashes, hangs or reads outside the data, and
// whatever it writes is a well-formed file.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <random>
#include <thread>

#include "tests/midiconv/conversion_helpers.h"

using namespace midiconv;

namespace {

using midiconv_test::Bytes;
using song_builder::MidiSongBuilder;

// A stream of mostly real commands with random operands; jumps and loop ends aim at random
// places of the song, so tracks wander, loop and run into one another.
Bytes random_stream(std::mt19937& rng, uint32_t song_size_hint) {
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> command(0, 0x2F);
    std::uniform_int_distribution<int> length(1, 120);
    Bytes stream;
    const int commands = length(rng);
    for (int i = 0; i < commands; ++i) {
        // The first draw only decides: one time in 48 it is 0x2F and any byte may follow, else a
        // second draw picks a command from 0 to 0x2F.
        const int c = command(rng) == 0x2F ? byte(rng) : command(rng);
        stream.push_back(static_cast<uint8_t>(c));
        if (c == 0x0A || c == 0x18) {
            // Targets run from 0x1000 to 64 bytes past the size hint. For 12 tracks the hint is
            // 768 + 2400 = 3168, so the highest is 4096 + 3232 = 7328, which fits the two address
            // bytes.
            const uint32_t target =
                0x1000 + std::uniform_int_distribution<uint32_t>(0, song_size_hint + 64)(rng);
            stream.push_back(static_cast<uint8_t>(target));
            stream.push_back(static_cast<uint8_t>(target >> 8));
            continue;
        }
        const int operands = (c == 0x24 || c == 0x28) ? length(rng) : 2;
        for (int k = 0; k < operands; ++k) {
            // Short waits keep songs moving; sometimes a terminator of the variable commands.
            int v = byte(rng);
            if (k == 1 && (c == 0x01 || c == 0x03 || c == 0x08)) v %= 8;
            stream.push_back(static_cast<uint8_t>(v));
        }
    }
    return stream;
}

// On average one song in four is noise, one uses the wide layout and two the standard one. The
// choices share one generator, so a draw added or moved here changes the songs that come after it.
Bytes random_song(std::mt19937& rng) {
    std::uniform_int_distribution<int> byte(0, 255);
    const int shape = std::uniform_int_distribution<int>(0, 3)(rng);
    if (shape == 0) {
        // Pure noise of any size a MIDI song may have.
        Bytes noise(std::uniform_int_distribution<size_t>(132, 4096)(rng));
        for (uint8_t& b : noise) b = static_cast<uint8_t>(byte(rng));
        return noise;
    }
    const bool wide = shape == 3;
    MidiSongBuilder b(wide ? song_builder::MidiLayout::Wide : song_builder::MidiLayout::Standard);
    b.version(static_cast<uint16_t>(std::uniform_int_distribution<int>(0, 65535)(rng)));
    b.two_ports(static_cast<uint8_t>(byte(rng) % 2));
    b.track_mode(static_cast<uint8_t>(byte(rng) % 2));
    b.title("random");
    const int tracks = std::uniform_int_distribution<int>(1, 12)(rng);
    for (int i = 0; i < tracks; ++i) {
        b.add_track(std::uniform_int_distribution<int>(0, 63)(rng), static_cast<uint8_t>(byte(rng)),
                    random_stream(rng, 0x300 + 200 * tracks));
    }
    if (byte(rng) % 2) {
        for (int i = 0; i < 3; ++i) {
            Bytes extra;
            for (int k = 0; k < 60; ++k) extra.push_back(static_cast<uint8_t>(byte(rng) % 0x1B));
            b.add_extra_track(i, extra);
        }
        b.extra_header_signed(3);
    }
    Bytes song = b.build();
    // A few flipped bytes anywhere, header included.
    for (int i = 0; i < 4; ++i) {
        song[std::uniform_int_distribution<size_t>(0, song.size() - 1)(rng)] =
            static_cast<uint8_t>(byte(rng));
    }
    return song;
}

TEST(Robustness, RandomSongsConvertSafely) {
    // With a fixed seed the same build draws the same songs on each run, so the song number in a
    // failure message can be found again. Another standard library may draw others, as it is free
    // in how it computes the distributions.
    std::mt19937 rng(20261215);
    auto image = std::make_unique<song::SongImage>();
    auto storage = std::make_unique<MidiConversionStorage>();  // reused by every conversion
    Bytes out(MidiSongConverter::kOutputCapacity);
    const MidiMapFamily families[] = {MidiMapFamily::Map55, MidiMapFamily::Gs, MidiMapFamily::Xg,
                                      MidiMapFamily::Gm};
    int converted = 0;
    for (int song_number = 0; song_number < 240; ++song_number) {
        const Bytes song = random_song(rng);
        const song::SongKind kind =
            song::song_kind_for_unknown_extension(song.data(), static_cast<uint32_t>(song.size()));
        // Noise and damaged headers may be refused by the loader, which is no failure here; the
        // count after the loop makes sure that more than 100 of the 240 songs got as far as the
        // checks.
        if (!image->load(song.data(), static_cast<uint32_t>(song.size()), kind)) continue;
        const MidiMapFamily family = families[song_number % 4];
        uint32_t length = 0;
        const bool ok = MidiSongConverter::convert(*image, family, 2, *storage, out.data(),
                                                   MidiSongConverter::kOutputCapacity, &length);
        ASSERT_LE(length, static_cast<uint32_t>(MidiSongConverter::kOutputCapacity));
        // Success and a length over 22 must come together: a failure that reports a longer file,
        // or a success that reports less, stops the test.
        ASSERT_EQ(ok, length > 22) << "song " << song_number;
        if (!ok) continue;
        ++converted;
        const auto file = smf_test::read(Bytes(out.begin(), out.begin() + length));
        ASSERT_TRUE(file.ok) << "song " << song_number << ": " << file.error;
        size_t events = 0;
        for (const auto& track : file.tracks) {
            events += track.size();
            for (const smf_test::Event& e : track) {
                // Data bytes of channel and system-exclusive messages are seven bits.
                if (e.bytes[0] == 0xFF) continue;
                // The F7 that closes a system-exclusive message is above 0x7F, so it is left out,
                // and the loop starts at 1 to pass over the status byte. Of F0 7E 7F 09 01 F7 the
                // four bytes in between are checked.
                const size_t data_end = e.bytes[0] == 0xF0 ? e.bytes.size() - 1 : e.bytes.size();
                for (size_t i = 1; i < data_end; ++i) {
                    ASSERT_LT(e.bytes[i], 0x80)
                        << "song " << song_number << ": " << smf_test::hex(e.bytes);
                }
            }
        }
        EXPECT_LE(events, MidiEventList::kCapacity + 3 * 2);  // plus port and end events
    }
    EXPECT_GT(converted, 100);
}

TEST(Robustness, FileThatDoesNotFitFailsCleanly) {
    MidiSongBuilder b;
    b.add_track(0, 0, {0x01, 60, 1, 0x01, 62, 1, 0x00});
    const Bytes song = b.build();
    const auto fits = midiconv_test::convert(song);
    ASSERT_TRUE(fits.ok);
    // One byte less than the song needs is the largest capacity that must fail; the exact size
    // must succeed below and give the same file.
    const int32_t too_small = static_cast<int32_t>(fits.smf.size()) - 1;
    const auto cramped =
        midiconv_test::convert(song, MidiMapFamily::Gs, 2, song::SongKind::Mpy, too_small);
    EXPECT_FALSE(cramped.ok);
    EXPECT_TRUE(cramped.smf.empty());
    const auto exact = midiconv_test::convert(song, MidiMapFamily::Gs, 2, song::SongKind::Mpy,
                                              static_cast<int32_t>(fits.smf.size()));
    EXPECT_TRUE(exact.ok);
    EXPECT_EQ(exact.smf, fits.smf);
}

// Event list full: the song is cut where the list filled, yet keeps its closing events.
TEST(Robustness, FullEventListStillClosesTheSong) {
    MidiSongBuilder b;
    const uint32_t start = MidiSongBuilder::kHeaderSize;
    const uint16_t loop = midiconv_test::addr(start + 3);
    // After 10 ticks, 200 loop passes of 250 modulation events each, then a held note.
    Bytes stream = {0x03, 0, 10};
    stream.push_back(0x17);
    stream.push_back(200);
    stream.push_back(0);
    for (int i = 0; i < 250; ++i) {
        for (uint8_t v : {uint8_t{0x06}, static_cast<uint8_t>(i % 128), uint8_t{0}})
            stream.push_back(v);
    }
    // The rest of 1 tick ends each pass, so a tick sees about 250 commands, far below the 4096 a
    // track may run in one. All passes together would store 200 * 250 = 50000 events and bring the
    // note at tick 10 + 200 = 210; the list fills before that.
    for (uint8_t v : {uint8_t{0x03}, uint8_t{0}, uint8_t{1}, uint8_t{0x18},
                      static_cast<uint8_t>(loop + 3), static_cast<uint8_t>((loop + 3) >> 8),
                      uint8_t{0x01}, uint8_t{60}, uint8_t{20}, uint8_t{0x00}}) {
        stream.push_back(v);
    }
    b.add_track(0, 0, stream);
    const auto c = midiconv_test::convert(b.build());
    ASSERT_TRUE(c.ok);
    ASSERT_TRUE(c.file.ok) << c.file.error;
    size_t all_notes_off = 0;
    for (const auto& e : c.file.tracks[1]) {
        all_notes_off += (e.bytes[0] & 0xF0) == 0xB0 && e.bytes[1] == 123;
    }
    // One for each channel of the port, although the list was already full when they were due.
    EXPECT_EQ(all_notes_off, 16u);
    EXPECT_TRUE(smf_test::with_prefix(c.file, 1, {0x90, 60}).empty());  // cut before the note
}

}  // namespace

namespace {

// Uses EXPECT because the ASSERT macros return without a value and need a void function. The
// storage is the caller's, who thereby chooses between new and used storage. The output is cut to
// the reported length so that results compare as whole files.
Bytes convert_with(MidiConversionStorage& storage, const Bytes& song) {
    song::SongImage image;
    EXPECT_TRUE(image.load(song.data(), static_cast<uint32_t>(song.size()), song::SongKind::Mpy));
    Bytes out(MidiSongConverter::kOutputCapacity);
    uint32_t length = 0;
    EXPECT_TRUE(MidiSongConverter::convert(image, MidiMapFamily::Gs, 2, storage, out.data(),
                                           MidiSongConverter::kOutputCapacity, &length));
    out.resize(length);
    return out;
}

// Rests for lead ticks, plays two notes of 24 ticks and jumps back to the first, which lies 3
// bytes in, behind the rest. A lead of 12 puts the notes at 12 and 36 and the jump at 60.
Bytes looping_song(uint8_t note, uint8_t lead) {
    MidiSongBuilder b;
    const uint16_t loop = midiconv_test::addr(MidiSongBuilder::kHeaderSize + 3);
    b.add_track(0, 0,
                {0x03, 0, lead, 0x01, note, 24, 0x01, static_cast<uint8_t>(note + 4), 24, 0x0A,
                 static_cast<uint8_t>(loop), static_cast<uint8_t>(loop >> 8)});
    return b.build();
}

// A decoder's storage serves one conversion after another: nothing of the last song
// (visited positions, events, track bytes) leaks into the next.
TEST(Robustness, ReusedStorageGivesTheSameFileAsFreshStorage) {
    // Both songs have their commands at the same addresses but reach them at different ticks: the
    // looped note at 12 in the first and at 30 in the second. A visited position left in the
    // storage would keep its old tick, since the first record wins, and could move the loop start.
    const Bytes first = looping_song(60, 12);
    const Bytes second = looping_song(67, 30);
    auto fresh = std::make_unique<MidiConversionStorage>();
    const Bytes expected = convert_with(*fresh, second);
    auto reused = std::make_unique<MidiConversionStorage>();
    // Run only to leave its traces in the storage; the file itself is dropped.
    convert_with(*reused, first);
    EXPECT_EQ(convert_with(*reused, second), expected);
}

// Decoders convert on their own threads, each with its own storage.
TEST(Robustness, ConversionsOnSeveralThreadsAgree) {
    const Bytes song = looping_song(60, 12);
    auto storage = std::make_unique<MidiConversionStorage>();
    const Bytes expected = convert_with(*storage, song);
    // Sized before the threads start, so that the references they hold stay valid. Each thread
    // writes its own element, and the results are read only after all threads have been joined.
    std::vector<Bytes> results(4);
    std::vector<std::thread> threads;
    for (Bytes& result : results) {
        threads.emplace_back([&song, &result] {
            auto own = std::make_unique<MidiConversionStorage>();
            // Passes after the first reuse the thread's storage, and the last file is the one kept
            // for comparing.
            for (int i = 0; i < 5; ++i) result = convert_with(*own, song);
        });
    }
    for (std::thread& t : threads) t.join();
    for (const Bytes& result : results) EXPECT_EQ(result, expected);
}

}  // namespace
