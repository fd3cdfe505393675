// What the fuzz targets share: each target hands the input bytes to one of these and
// lets the sanitizers judge what happens. Everything runs in memory except what the
// plug-in itself reads beside its own module (voice bank, rhythm samples).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace fuzz_host {

// Frames rendered per step: a few milliseconds, enough to run every part of the synthesis.
inline constexpr uint32_t kRenderFrames = 64;

// Loads a Standard MIDI File into the sequencer and plays it into FM synthesizers (one per
// port), a few short blocks spread over the song, then seeks back and plays again.
void play_smf(std::span<const uint8_t> file);

// Reads a voice bank and sounds a note on a few of the voices it defined.
void play_voice_bank(std::string_view text);

// Opens the bytes as a song file named "song<extension>" through the plug-in's entry point,
// renders a short span, seeks forward and back to the start, rendering after each seek,
// and releases the decoder.
void play_through_decoder(std::span<const uint8_t> file, std::u16string_view extension);

}  // namespace fuzz_host
