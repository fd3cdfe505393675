// Renders a Standard MIDI File the way the decoder's MIDI road does, without the plug-in:
// the sequencer delivers each event just before the frame it falls in, one synthesizer per
// port (at most four) adds its frames into a buffer of doubles, the sum becomes 16-bit
// samples, and playing wraps from "loopEnd" back to "loopStart".
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "fmsynth/midi_synth.h"
#include "midiconv/midi_song_converter.h"
#include "sequencer/smf_sequencer.h"
#include "song/song_image.h"

namespace song_render {

using Bytes = std::vector<uint8_t>;

inline constexpr int kMaxPorts = 4;
inline constexpr uint32_t kBlockFrames = 8192;

// 64-bit FNV-1a over bytes.
class Fnv1a {
  public:
    void add(const void* data, size_t size) {
        const auto* bytes = static_cast<const uint8_t*>(data);
        for (size_t i = 0; i < size; ++i) {
            hash_ = (hash_ ^ bytes[i]) * 0x100000001B3ull;
        }
    }
    uint64_t value() const { return hash_; }

  private:
    uint64_t hash_ = 0xCBF29CE484222325ull;
};

// The MIDI file a song becomes with the default map (88map); empty when it does not convert.
inline Bytes convert_song(const Bytes& song, song::SongKind kind = song::SongKind::Mpy) {
    auto image = std::make_unique<song::SongImage>();
    if (!image->load(song.data(), static_cast<uint32_t>(song.size()), kind)) return {};
    auto storage = std::make_unique<midiconv::MidiConversionStorage>();
    Bytes smf(midiconv::MidiSongConverter::kOutputCapacity);
    uint32_t length = 0;
    if (!midiconv::MidiSongConverter::convert(
            *image, midiconv::MidiMapFamily::Gs, 2, *storage, smf.data(),
            midiconv::MidiSongConverter::kOutputCapacity, &length)) {
        return {};
    }
    smf.resize(length);
    return smf;
}

struct Rendered {
    std::vector<int16_t> pcm;  // interleaved stereo
    uint64_t pcm_hash = 0;     // FNV-1a of the samples, little-endian
    uint64_t mix_hash = 0;     // FNV-1a of the mixed doubles before conversion
    int peak = 0;
};

class SongRenderer final : public sequencer::output {
  public:
    SongRenderer(fmsynth::note_factory& bank, uint32_t rate) : bank_(bank), rate_(rate) {}

    bool load(const Bytes& smf) {
        if (!sequencer_.load(smf.data(), smf.size())) return false;
        ports_ = std::clamp(sequencer_.port_count(), 1, kMaxPorts);
        for (int p = 0; p < ports_; ++p) synths_[p] = std::make_unique<fmsynth::MidiSynth>(bank_);
        const double start = sequencer_.find_marker_time("loopStart");
        const double end = sequencer_.find_marker_time("loopEnd");
        if (start >= 0 && end > start) {
            loop_start_seconds_ = start;
            loop_start_ = static_cast<uint64_t>(start * rate_ + 0.5);
            loop_end_ = static_cast<uint64_t>(end * rate_ + 0.5);
        }
        return true;
    }

    Rendered render(double seconds) {
        const auto total = static_cast<uint64_t>(seconds * rate_);
        Rendered r;
        r.pcm.reserve(2 * total);
        Fnv1a pcm_hash, mix_hash;
        std::vector<double> mix(2 * kBlockFrames);
        for (uint64_t done = 0; done < total;) {
            if (loop_end_ > loop_start_ && position_ == loop_end_) {
                sequencer_.set_position(loop_start_seconds_);
                position_ = loop_start_;
            }
            uint64_t block = std::min<uint64_t>(kBlockFrames, total - done);
            if (loop_end_ > loop_start_) block = std::min(block, loop_end_ - position_);
            render_block(mix.data(), static_cast<uint32_t>(block));
            mix_hash.add(mix.data(), 2 * block * sizeof(double));
            for (size_t i = 0; i < 2 * block; ++i) {
                const int16_t s = to_sample(mix[i]);
                const uint8_t le[2] = {static_cast<uint8_t>(s), static_cast<uint8_t>(s >> 8)};
                pcm_hash.add(le, 2);
                r.pcm.push_back(s);
                r.peak = std::max(r.peak, std::abs(int{s}));
            }
            position_ += block;
            done += block;
        }
        r.pcm_hash = pcm_hash.value();
        r.mix_hash = mix_hash.value();
        return r;
    }

    bool loops() const { return loop_end_ > loop_start_; }
    int ports() const { return ports_; }

    void on_short_message(uint32_t port, uint32_t message) override {
        if (port >= static_cast<uint32_t>(ports_)) port = 0;
        synths_[port]->short_message(static_cast<uint8_t>(message),
                                     static_cast<uint8_t>((message >> 8) & 0x7F),
                                     static_cast<uint8_t>((message >> 16) & 0x7F));
    }
    void on_sysex(uint32_t port, const uint8_t* bytes, size_t length) override {
        if (port >= static_cast<uint32_t>(ports_)) port = 0;
        synths_[port]->system_exclusive(bytes, length);
    }
    void on_meta(uint8_t, const uint8_t*, size_t) override {}
    void on_reset() override {
        for (int p = 0; p < ports_; ++p) synths_[p]->reset();
    }

  private:
    static int16_t to_sample(double v) {
        const double scaled = std::trunc(v * 32767.0);
        return static_cast<int16_t>(std::clamp(scaled, -32768.0, 32767.0));
    }

    // Events are delivered just before the frame that holds them.
    void render_block(double* mix, uint32_t block) {
        std::fill_n(mix, 2 * block, 0.0);
        for (uint32_t done = 0; done < block;) {
            const uint64_t frame = position_ + done;
            sequencer_.play_until(static_cast<double>(frame + 1) / rate_, *this);
            uint32_t run = block - done;
            if (!sequencer_.at_end()) {
                const double next =
                    std::floor(sequencer_.events()[sequencer_.cursor()].time * rate_);
                const double first = static_cast<double>(frame) + 1.0;
                if (!(next >= first)) {
                    run = 1;
                } else if (next < first - 1.0 + run) {
                    run = static_cast<uint32_t>(next - static_cast<double>(frame));
                }
            }
            for (int p = 0; p < ports_; ++p) {
                synths_[p]->render_mix(mix + 2 * done, static_cast<int32_t>(run), rate_);
            }
            done += run;
        }
    }

    fmsynth::note_factory& bank_;
    const uint32_t rate_;
    sequencer::SmfSequencer sequencer_;
    std::array<std::unique_ptr<fmsynth::MidiSynth>, kMaxPorts> synths_;
    int ports_ = 0;
    uint64_t position_ = 0;
    double loop_start_seconds_ = 0;
    uint64_t loop_start_ = 0, loop_end_ = 0;
};

}  // namespace song_render
