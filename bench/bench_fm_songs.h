// Generated FM songs for the speed benchmarks: a long busy song that keeps every part of
// the chip and the player at work, and songs that stress one thing on every tick.
// Each lasts six minutes and never jumps backward, so a seek far into it plays that far.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "tests/support/song_builder.h"

namespace bench_songs {

using Bytes = std::vector<uint8_t>;

// Appends "loop `outer` times { loop `inner` times { body } }" and an end jump. The body
// must last exactly one second (96 ticks at the default tempo) for the song to run
// outer * inner seconds.
inline Bytes nested_loop(uint32_t stream_start, const Bytes& head, const Bytes& body, uint8_t outer,
                         uint8_t inner) {
    Bytes c = head;
    c.insert(c.end(), {13, outer, 0});
    const uint32_t outer_at = song_builder::stored_address(stream_start + uint32_t(c.size()));
    c.insert(c.end(), {13, inner, 0});
    const uint32_t inner_at = song_builder::stored_address(stream_start + uint32_t(c.size()));
    c.insert(c.end(), body.begin(), body.end());
    c.insert(c.end(), {14, uint8_t(inner_at), uint8_t(inner_at >> 8)});
    c.insert(c.end(), {14, uint8_t(outer_at), uint8_t(outer_at >> 8)});
    c.insert(c.end(), {3, 0xF0, 0x10});
    return c;
}

inline void add_looped_track(song_builder::FmSongBuilder& b, int track, const Bytes& head,
                             const Bytes& body, bool extra = false) {
    const Bytes c = nested_loop(b.block().size(), head, body, 2, 180);
    if (extra) {
        b.add_extra_track(track, c);
    } else {
        b.add_track(track, c);
    }
}

constexpr int kFmTracks[6] = {0, 1, 2, 7, 8, 9};

// A bar (one second) of sixteenth notes on an arpeggio.
inline Bytes fm_bar(int track) {
    Bytes c;
    for (int i = 0; i < 16; ++i) {
        const uint8_t note = static_cast<uint8_t>(0x30 + (track % 4) * 0x10 + (i * 5 + track) % 12);
        c.insert(c.end(), {0, note, 6});
    }
    return c;
}

inline Bytes fm_head(int track) {
    // Built-in voice, loud, vibrato and tremolo on the first channel of each port.
    Bytes c = {2, static_cast<uint8_t>(0x30 * (track % 5)), 0x09, 11, 0x10, 0};
    if (track == 0 || track == 7) c.insert(c.end(), {22, 0x0B, 0, 21, 0x33, 0});
    return c;
}

// Six minutes: six FM channels with the LFO, three SSG tones (one with noise and the
// hardware envelope), the rhythm track keying all six instruments, and four extra tracks
// on the synthesizer.
inline Bytes busy_song() {
    song_builder::FmSongBuilder b;
    b.extended();
    for (int t : kFmTracks) add_looped_track(b, t, fm_head(t), fm_bar(t));
    for (int t = 3; t <= 5; ++t) {
        Bytes head = {4, 12, 0};
        if (t == 5) {
            // Noise on C, envelope shape 0x0E on C.
            head = {8, 0x06, 0x08, 6, 0x07, 0xDB, 8, 0x0B, 0x40,
                    8, 0x0C, 0x01, 8, 0x0D, 0x0E, 4, 0x10, 0};
        }
        Bytes body;
        for (int i = 0; i < 8; ++i) {
            body.insert(body.end(), {0, static_cast<uint8_t>(0x40 + (t * 3 + i * 7) % 12), 12});
        }
        add_looped_track(b, t, head, body);
    }
    Bytes rhythm;
    for (int i = 0; i < 8; ++i) {
        const uint8_t keys = static_cast<uint8_t>(i % 2 == 0 ? 0x09 : 0x0A | (i == 7 ? 0x30 : 0));
        rhythm.insert(rhythm.end(), {8, 0x10, keys, 10, 0, 12});
    }
    add_looped_track(b, 6, {}, rhythm);
    for (int i = 0; i < 4; ++i) {
        Bytes body;
        for (int k = 0; k < 8; ++k) {
            body.insert(body.end(), {0, static_cast<uint8_t>(0x3C + (k * 3 + i * 4) % 12), 12});
        }
        add_looped_track(b, i, {2, static_cast<uint8_t>(i * 8), 0}, body, true);
    }
    return b.build();
}

// Six FM tracks playing a normal bar, plus one track that first runs `head` and then on
// every tick runs `tick_body` (one tick of commands ending in a yield). 96 bodies make up
// one second.
inline Bytes stress_song(const std::function<Bytes(int tick)>& tick_body, const Bytes& head = {}) {
    song_builder::FmSongBuilder b;
    b.extended();
    for (int t : kFmTracks) add_looped_track(b, t, fm_head(t), fm_bar(t));
    Bytes body;
    for (int tick = 0; tick < 96; ++tick) {
        const Bytes one = tick_body(tick);
        body.insert(body.end(), one.begin(), one.end());
    }
    add_looped_track(b, 3, head, body);
    return b.build();
}

// The six FM tracks of the stress songs with the chip's prescaler set to 1/2 once at the
// start, so the chip computes three times as many FM samples as at its default 1/6: what
// a normal song costs at the setting registers_every_tick_song() ends each tick with.
inline Bytes prescaler_half_song() {
    return stress_song([](int) { return Bytes{5, 0, 0}; }, Bytes{8, 0x2F, 0});
}

// The tempo changes on every tick (between 0.95 and 1.05 times the default), so the
// song still lasts about six minutes.
inline Bytes tempo_every_tick_song() {
    return stress_song([](int tick) {
        const uint16_t period = static_cast<uint16_t>(tick % 2 == 0 ? 12350 : 13650);
        return Bytes{9, uint8_t(period), uint8_t(period >> 8), 5, 0, 0};
    });
}

// Every FM channel keyed on and off on alternate ticks, behind the interpreter's back.
inline Bytes keys_every_tick_song() {
    return stress_song([](int tick) {
        Bytes c;
        for (uint8_t ch : {0, 1, 2, 4, 5, 6}) {
            c.insert(c.end(), {8, 0x28, static_cast<uint8_t>(ch | (tick % 2 ? 0x00 : 0xF0))});
        }
        c.insert(c.end(), {5, 0, 0});
        return c;
    });
}

// Every port-0 register written on every tick (the SSG, rhythm, LFO, timers, the
// prescaler, key-on and all FM channel registers), alternating between two values.
inline Bytes registers_every_tick_song() {
    return stress_song([](int tick) {
        Bytes c;
        for (int reg = 0; reg < 0xB8; ++reg) {
            if (reg >= 0x1E && reg < 0x22) continue;
            if (reg >= 0x2A && reg < 0x2D) continue;
            uint8_t value = static_cast<uint8_t>((reg * 29 + tick * 71) & 0xFF);
            if (reg == 0x10) value &= 0x3F;  // keys only
            if (reg == 0x29) value |= 0x80;  // keep six FM channels
            c.insert(c.end(), {8, static_cast<uint8_t>(reg), value});
        }
        c.insert(c.end(), {5, 0, 0});
        return c;
    });
}

}  // namespace bench_songs
