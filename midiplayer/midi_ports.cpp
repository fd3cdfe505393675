#include "midiplayer/midi_ports.h"

#include <algorithm>
#include <new>

namespace midiplayer {
namespace {

// Messages that start or stop notes. While a seek passes over the song these are dropped,
// so nothing sounds from the skipped part; everything else (programs, controllers, pitch
// bend, system exclusive) still sets the synthesizers up as the song left them.
bool is_note_message(uint32_t message) {
    const uint32_t kind = message & 0xF0;
    return kind == 0x80 || kind == 0x90 || kind == 0xA0;
}

}  // namespace

MidiPorts::MidiPorts(fmsynth::note_factory& voices) : voices_(voices), first_(voices) {}

bool MidiPorts::open(int32_t count) {
    count_ = 0;  // nothing plays until every synthesizer exists
    const int32_t ports = std::clamp(count, 1, kMaxPorts);
    for (int32_t port = 1; port < ports; ++port) {
        auto& synth = extra_[port - 1];
        if (!synth) synth.reset(new (std::nothrow) fmsynth::MidiSynth(voices_));
        if (!synth) return false;  // never render through a missing synthesizer
        synths_[port] = synth.get();
    }
    count_ = ports;
    return true;
}

const fmsynth::MidiSynth* MidiPorts::synthesizer(int32_t port) const {
    return port >= 0 && port < count_ ? synths_[port] : nullptr;
}

void MidiPorts::mix(double* frames, uint32_t count, uint32_t rate) {
    for (int32_t port = 0; port < count_; ++port) {
        synths_[port]->render_mix(frames, static_cast<int32_t>(count), static_cast<double>(rate));
    }
}

void MidiPorts::reset() {
    for (int32_t port = 0; port < count_; ++port) synths_[port]->reset();
}

fmsynth::MidiSynth& MidiPorts::synth_for(uint32_t port) {
    return *synths_[port < static_cast<uint32_t>(count_) ? port : 0];
}

void MidiPorts::on_short_message(uint32_t port, uint32_t message) {
    if (count_ <= 0) return;
    if (muted_ && is_note_message(message)) return;
    synth_for(port).short_message(static_cast<uint8_t>(message & 0xFF),
                                  static_cast<uint8_t>((message >> 8) & 0x7F),
                                  static_cast<uint8_t>((message >> 16) & 0x7F));
}

void MidiPorts::on_sysex(uint32_t port, const uint8_t* bytes, size_t length) {
    if (count_ <= 0) return;
    synth_for(port).system_exclusive(bytes, length);
}

void MidiPorts::on_meta(uint8_t, const uint8_t*, size_t) {}

void MidiPorts::on_reset() {
    reset();
}

}  // namespace midiplayer
