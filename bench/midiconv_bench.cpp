// Conversion time of MIDI songs: the worst case is 64 tracks that never stop (their first
// backward jumps happen at tick 0), so the converter runs all 200,000 ticks, every track
// striking a note each tick.
#include <benchmark/benchmark.h>

#include <memory>

#include "midiconv/midi_song_converter.h"
#include "tests/support/song_builder.h"

using namespace midiconv;

namespace {

using song_builder::MidiSongBuilder;

// One track: a jump back at tick 0 (so the loop never counts), then a note every tick and a
// jump back to it, for ever.
song_builder::Bytes endless_track(uint32_t start, uint8_t note) {
    auto address = [start](uint32_t offset) {
        return song_builder::stored_address(start + offset);
    };
    const uint32_t to_jump_back = address(6), to_note = address(9), back = address(3),
                   note_pos = address(9);
    return {0x0A,
            static_cast<uint8_t>(to_jump_back),
            static_cast<uint8_t>(to_jump_back >> 8),
            0x0A,
            static_cast<uint8_t>(to_note),
            static_cast<uint8_t>(to_note >> 8),
            0x0A,
            static_cast<uint8_t>(back),
            static_cast<uint8_t>(back >> 8),
            0x01,
            note,
            1,
            0x0A,
            static_cast<uint8_t>(note_pos),
            static_cast<uint8_t>(note_pos >> 8)};
}

song_builder::Bytes worst_case_song() {
    MidiSongBuilder b;
    b.track_mode(1);  // 64 tracks
    uint32_t at = MidiSongBuilder::kHeaderSize;
    for (int i = 0; i < 64; ++i) {
        const auto track = endless_track(at, static_cast<uint8_t>(36 + i));
        b.add_track(i, static_cast<uint8_t>(i % 16), track);
        at += static_cast<uint32_t>(track.size());
    }
    return b.build();
}

// A song that loops normally: 16 tracks, a bar of notes, then a jump back to the bar.
song_builder::Bytes typical_song() {
    MidiSongBuilder b;
    uint32_t at = MidiSongBuilder::kHeaderSize;
    for (int i = 0; i < 16; ++i) {
        song_builder::Bytes t = {0x03, 0, 48};
        const uint32_t loop = song_builder::stored_address(at + 3);
        for (int n = 0; n < 32; ++n) {
            for (uint8_t byte :
                 {uint8_t{0x01}, static_cast<uint8_t>(48 + (n * 7 + i) % 36), uint8_t{12}}) {
                t.push_back(byte);
            }
        }
        for (uint8_t byte :
             {uint8_t{0x0A}, static_cast<uint8_t>(loop), static_cast<uint8_t>(loop >> 8)}) {
            t.push_back(byte);
        }
        b.add_track(i, static_cast<uint8_t>(i), t);
        at += static_cast<uint32_t>(t.size());
    }
    return b.build();
}

// Hostile input: every track loops back without waiting (modulation, jump back) from tick 0,
// so the song runs to the tick limit; the converter finds the tracks' cycles.
song_builder::Bytes zero_time_loop_song() {
    MidiSongBuilder b;
    b.track_mode(1);
    uint32_t at = MidiSongBuilder::kHeaderSize;
    for (int i = 0; i < 64; ++i) {
        const uint32_t back = song_builder::stored_address(at);
        b.add_track(
            i, static_cast<uint8_t>(i % 16),
            {0x06, 1, 0, 0x0A, static_cast<uint8_t>(back), static_cast<uint8_t>(back >> 8)});
        at += 6;
    }
    return b.build();
}

void convert_song(benchmark::State& state, const song_builder::Bytes& song) {
    auto image = std::make_unique<song::SongImage>();
    image->load(song.data(), static_cast<uint32_t>(song.size()), song::SongKind::Mpy);
    auto storage = std::make_unique<MidiConversionStorage>();
    std::vector<uint8_t> out(MidiSongConverter::kOutputCapacity);
    uint32_t length = 0;
    for (auto _ : state) {
        const bool ok =
            MidiSongConverter::convert(*image, MidiMapFamily::Gs, 2, *storage, out.data(),
                                       MidiSongConverter::kOutputCapacity, &length);
        benchmark::DoNotOptimize(ok);
    }
    state.counters["smf_bytes"] = length;
}

void BM_WorstCase64TracksFullTickLimit(benchmark::State& state) {
    convert_song(state, worst_case_song());
}
BENCHMARK(BM_WorstCase64TracksFullTickLimit)->Unit(benchmark::kMillisecond);

void BM_TypicalLoopingSong(benchmark::State& state) {
    convert_song(state, typical_song());
}
BENCHMARK(BM_TypicalLoopingSong)->Unit(benchmark::kMillisecond);

void BM_ZeroTimeLoopsOnEveryTrack(benchmark::State& state) {
    convert_song(state, zero_time_loop_song());
}
BENCHMARK(BM_ZeroTimeLoopsOnEveryTrack)->Unit(benchmark::kMillisecond);

// A found input: three tracks play a few notes and end, a fourth jumps to itself for ever.
void BM_TrackJumpingToItself(benchmark::State& state) {
    MidiSongBuilder b;
    for (int i = 0; i < 3; ++i) {
        b.add_track(i, static_cast<uint8_t>(i),
                    {0x01, static_cast<uint8_t>(60 + i), 6, 0x01, 64, 6, 0x00});
    }
    const uint32_t self = song_builder::stored_address(b.block().size() + 3);
    b.add_track(3, 3,
                {0x01, 67, 6, 0x0A, static_cast<uint8_t>(self), static_cast<uint8_t>(self >> 8)});
    convert_song(state, b.build());
}
BENCHMARK(BM_TrackJumpingToItself)->Unit(benchmark::kMillisecond);

}  // namespace
