#include "fuzz/fuzz_host.h"

#include <array>
#include <cstdlib>
#include <limits>
#include <memory>
#include <vector>

#include "fmsynth/fm_note_factory.h"
#include "fmsynth/midi_synth.h"
#include "fmsynth/voice_bank_file.h"
#include "plugin/hmx_interfaces.h"
#include "sequencer/smf_sequencer.h"
#include "tests/support/host_objects.h"

using namespace plugin;

using namespace sequencer;

namespace fuzz_host {
namespace {

constexpr double kSynthRate = 44100.0;
// The decoder's lowest output rate: the same work per frame, fewest frames per second.
constexpr uint32_t kDecoderRate = 8000;
// 4 ms a render: the chip runs at its own rate whatever the output rate, so every frame
// of the output costs some seven frames of the chip.
constexpr uint32_t kDecoderFrames = 32;

// The sequencer's receiver: one synthesizer per port, as the decoder has.
class SynthOutput final : public sequencer::output {
  public:
    static constexpr uint32_t kPorts = 4;

    SynthOutput() {
        for (auto& synth : synths_) synth = std::make_unique<fmsynth::MidiSynth>(factory_);
    }

    void on_short_message(uint32_t port, uint32_t message) override {
        if (port >= kPorts) return;
        synths_[port]->short_message(static_cast<uint8_t>(message & 0xFF),
                                     static_cast<uint8_t>((message >> 8) & 0xFF),
                                     static_cast<uint8_t>((message >> 16) & 0xFF));
    }
    void on_sysex(uint32_t port, const uint8_t* bytes, size_t length) override {
        if (port < kPorts) synths_[port]->system_exclusive(bytes, length);
    }
    void on_meta(uint8_t, const uint8_t*, size_t) override {}
    void on_reset() override {
        for (auto& synth : synths_) synth->reset();
    }

    void render() {
        for (auto& synth : synths_) {
            mix_.fill(0.0);
            synth->render_mix(mix_.data(), kRenderFrames, kSynthRate);
        }
    }

  private:
    fmsynth::fm_note_factory factory_;
    std::array<std::unique_ptr<fmsynth::MidiSynth>, kPorts> synths_;
    std::array<double, 2 * kRenderFrames> mix_{};
};

// Sounds one note of the bank: a short span held, then a short span released.
void sound_note(fmsynth::fm_note_factory& factory, int32_t program, int32_t note_number) {
    fmsynth::NoteStorage storage;
    fmsynth::note* note = factory.create_note(storage, program, note_number, 100, 1.0);
    if (note == nullptr) return;
    std::array<double, 2 * kRenderFrames> mix{};
    note->synthesize(mix.data(), kRenderFrames, kSynthRate, 1.0, 1.0);
    note->release(0);
    note->synthesize(mix.data(), kRenderFrames, kSynthRate, 1.0, 1.0);
    std::destroy_at(note);
}

// The plug-in module, created once as a host does and kept for every song.
IHmxDecoderModule* decoder_module() {
    static test_host::ConfigStore config;
    static test_host::Provider provider(&config);
    static test_host::HostObject host(&provider);
    static IHmxDecoderModule* module = [] {
        config.set(u"monitor", 0);  // no register monitor files from the fuzzer
        void* out = nullptr;
        if (hmx_CreateInstance(&kIidHmxDecoderModule, &out, &host) != kHmxOk || out == nullptr) {
            std::abort();
        }
        return static_cast<IHmxDecoderModule*>(out);
    }();
    return module;
}

}  // namespace

void play_smf(std::span<const uint8_t> file) {
    SmfSequencer sequencer;
    if (!sequencer.load(file.data(), file.size())) return;
    sequencer.find_marker_time("loopStart");
    sequencer.port_count();
    const double length = sequencer.length();

    SynthOutput out;
    constexpr int kSteps = 4;
    for (int step = 1; step <= kSteps; ++step) {
        sequencer.play_until(length * step / kSteps, out);
        out.render();
    }
    sequencer.play_until(std::numeric_limits<double>::infinity(), out);
    sequencer.seek(length / 2, out);
    out.render();
}

void play_voice_bank(std::string_view text) {
    fmsynth::fm_note_factory factory;
    fmsynth::load_voice_bank_text(factory, text);

    constexpr int kVoicesSounded = 4;
    int sounded = 0;
    for (const auto& [number, voice] : factory.melodic_bank()) {
        if (sounded++ == kVoicesSounded) break;
        sound_note(factory, number, 60);
    }
    sounded = 0;
    for (const auto& [number, drum] : factory.drum_bank()) {
        if (sounded++ == kVoicesSounded) break;
        // Drum entries are keyed by bank LSB and key: make the program that finds this one.
        const int32_t program = fmsynth::kDrumBankMsb << 14 | ((number >> 7) & 0x3FFF);
        sound_note(factory, program, number & 0x7F);
    }
}

void play_through_decoder(std::span<const uint8_t> file, std::u16string_view extension) {
    test_host::MemoryFile song(std::vector<uint8_t>(file.begin(), file.end()),
                               u"song" + std::u16string(extension), u"");
    HmxSongInfo format{};
    format.sample_rate = kDecoderRate;
    IHmxDecoder* decoder = nullptr;
    if (decoder_module()->Open(&format, &song, nullptr, &decoder) == 0 || decoder == nullptr) {
        return;
    }
    const HmxSongInfo* info = nullptr;
    decoder->Select(0, &info);
    std::array<int16_t, 2 * kDecoderFrames> buffer{};
    decoder->Render(buffer.data(), kDecoderFrames);
    // Forward into the song, then back to its start.
    decoder->Seek(4 * kDecoderFrames);
    decoder->Render(buffer.data(), kDecoderFrames);
    decoder->Seek(0);
    decoder->Render(buffer.data(), kDecoderFrames);
    decoder->Release();
}

}  // namespace fuzz_host
