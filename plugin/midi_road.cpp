// The decoder's MIDI road: the song is converted once into a Standard MIDI File, the
// sequencer plays that file into one FM synthesizer per port, and the decoder turns the
// mixed output into 16-bit frames, repeating the loop window or ending the song on silence.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "fmsynth/voice_bank_file.h"
#include "midiconv/midi_song_converter.h"
#include "platform/platform.h"
#include "plugin/decoder.h"
#include "plugin/file_overrides.h"

namespace {

constexpr uint64_t kHundredNsPerSecond = 10'000'000;
constexpr char16_t kVoiceBankFileName[] = u"programs.txt";

int16_t to_sample(double v) {
    const double scaled = std::trunc(v * 32767.0);
    if (scaled < -32768.0) return -32768;
    if (scaled > 32767.0) return 32767;
    return static_cast<int16_t>(scaled);
}

// Sequencer times can be very large (a slow tempo over many ticks, or a hand-made file);
// every time the decoder turns into integers is first brought into 0..kMaxMidiSongSeconds.
double bounded_seconds(double seconds) {
    if (std::isnan(seconds) || seconds < 0.0) return 0.0;
    return std::min(seconds, QzVestraDecoder::kMaxMidiSongSeconds);
}

// A marker time keeps -1 for "missing"; present ones are bounded like the length.
double bounded_marker(double seconds) {
    if (std::isnan(seconds)) return -1.0;
    return seconds < 0.0 ? -1.0 : bounded_seconds(seconds);
}

// Messages that start or stop notes. While a seek passes over the song these are dropped,
// so nothing sounds from the skipped part; everything else (programs, controllers, pitch
// bend, system exclusive) still sets the synthesizers up as the song left them.
bool is_note_message(uint32_t message) {
    const uint32_t kind = message & 0xF0;
    return kind == 0x80 || kind == 0x90 || kind == 0xA0;
}

}  // namespace

bool QzVestraDecoder::open_midi_road() {
    if (settings_.vst != 0) return false;  // MIDI songs are left to another player
    fm_road_ = false;
    midi_file_length_ = 0;
    if (!allocate_midi_buffers()) return false;

    const int32_t midimode =
        apply_midi_override(read_override_file(song_name_), settings_.midimode);
    const MidiMapChoice map = midi_map_for_midimode(midimode);
    if (!MidiSongConverter::convert(image_, map.family, map.variant, conversion_storage_,
                                    midi_file_.data(), static_cast<int32_t>(kMidiFileCapacity),
                                    &midi_file_length_)) {
        return false;
    }
    return start_midi_playback();
}

bool QzVestraDecoder::play_midi_file(const uint8_t* bytes, uint32_t length, uint32_t rate) {
    if (bytes == nullptr || length == 0 || length > kMidiFileCapacity) return false;
    fm_road_ = false;
    if (!allocate_midi_buffers()) return false;
    rate_ = rate >= kMinRate && rate <= kMaxRate ? rate : kDefaultRate;
    std::memcpy(midi_file_.data(), bytes, length);
    midi_file_length_ = length;
    return start_midi_playback();
}

// Both buffers belong to the decoder and are sized once, so rendering never allocates.
bool QzVestraDecoder::allocate_midi_buffers() {
    try {
        if (mix_buffer_.size() != 2 * kRenderBlockFrames) {
            mix_buffer_.assign(2 * kRenderBlockFrames, 0.0);
        }
        if (midi_file_.size() != kMidiFileCapacity) midi_file_.assign(kMidiFileCapacity, 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

bool QzVestraDecoder::start_midi_playback() {
    port_count_ = 0;  // nothing plays until every synthesizer exists
    // Without the voice bank every program plays the built-in default voice.
    const std::u16string folder = platform::module_folder();
    if (!folder.empty()) {
        fmsynth::load_voice_bank(note_factory_, platform::join_path(folder, kVoiceBankFileName));
    }

    SmfMemoryReader reader{midi_file_.data(), midi_file_length_, 0};
    if (!sequencer_.load(&reader, &SmfMemoryReader::read)) return false;

    const int32_t ports = std::clamp(sequencer_.port_count(), 1, kMaxMidiPorts);
    for (int32_t port = 1; port < ports; ++port) {
        auto& synth = extra_synths_[port - 1];
        if (!synth) synth.reset(new (std::nothrow) fmsynth::MidiSynth(note_factory_));
        if (!synth) return false;  // never render through a missing synthesizer
        synths_[port] = synth.get();
    }
    port_count_ = ports;
    on_reset();

    loop_start_seconds_ = bounded_marker(sequencer_.find_marker_time("loopStart"));
    loop_end_seconds_ = bounded_marker(sequencer_.find_marker_time("loopEnd"));
    loop_ = LoopWindow::from_markers(loop_start_seconds_, loop_end_seconds_, rate_);

    const double seconds = loop_markers_valid(loop_start_seconds_, loop_end_seconds_)
                               ? loop_end_seconds_
                               : bounded_seconds(sequencer_.length());
    const auto length_100ns = static_cast<uint64_t>(seconds * 1000.0 * 10000.0);
    fill_song_info(length_100ns);
    length_frames_ = rate_ * length_100ns / kHundredNsPerSecond;
    position_ = 0;
    end_rule_.reset();
    return true;
}

const fmsynth::MidiSynth* QzVestraDecoder::synthesizer(int32_t port) const {
    return port >= 0 && port < port_count_ ? synths_[port] : nullptr;
}

// ---- Sequencer output ----

void QzVestraDecoder::on_short_message(uint32_t port, uint32_t message) {
    if (port_count_ <= 0) return;
    if (muted_ && is_note_message(message)) return;
    if (port >= static_cast<uint32_t>(port_count_)) port = 0;
    synths_[port]->short_message(static_cast<uint8_t>(message & 0xFF),
                                 static_cast<uint8_t>((message >> 8) & 0x7F),
                                 static_cast<uint8_t>((message >> 16) & 0x7F));
}

void QzVestraDecoder::on_sysex(uint32_t port, const uint8_t* bytes, size_t length) {
    if (port_count_ <= 0) return;
    if (port >= static_cast<uint32_t>(port_count_)) port = 0;
    synths_[port]->system_exclusive(bytes, length);
}

void QzVestraDecoder::on_meta(uint8_t, const uint8_t*, size_t) {}

void QzVestraDecoder::on_reset() {
    reset_synthesizers();
}

// ---- Render and seek ----

uint32_t QzVestraDecoder::render_midi(int16_t* buffer, uint32_t frames) {
    if (port_count_ <= 0) return 0;  // no MIDI song was opened
    int16_t* out = buffer;
    uint32_t remaining = frames;
    while (remaining > 0) {
        if (loop_.wraps_at(position_)) {
            // What the song does at the loop end (its releases there) happens before the
            // next pass starts; nothing after the loop end is played.
            deliver_events_until(std::nextafter(loop_end_seconds_, HUGE_VAL));
            continue_sequencer_at(loop_start_seconds_);
            position_ = loop_.start_frame;
        }
        const uint32_t block = loop_.clip_block(
            position_, remaining < kRenderBlockFrames ? remaining : kRenderBlockFrames);
        if (block == 0) break;
        render_block(block);
        for (uint32_t i = 0; i < 2 * block; ++i) out[i] = to_sample(mix_buffer_[i]);
        position_ += block;
        remaining -= block;
        out += 2 * block;
    }
    if (!loop_.in_use && !play_past_end_ && events_over()) {
        return end_rule_.frames_to_keep(buffer, frames, rate_);
    }
    return frames;
}

uint64_t QzVestraDecoder::seek_midi(uint64_t target) {
    muted_ = true;
    restart_sequencer_at(0.0);
    reset_synthesizers();
    target = loop_.fold_seek_target(target);
    // The events passed over reach the muted output: no note of the skipped part sounds,
    // while programs, controllers and mode messages leave the synthesizers set up as the
    // song would have them at the target.
    if (target != 0) restart_sequencer_at(static_cast<double>(target) / rate_);
    muted_ = false;
    position_ = target;
    end_rule_.reset();
    return target;
}

// Each event reaches the synthesizers just before the frame in which it falls, so notes
// start where the song puts them whatever sizes the host asks for.
void QzVestraDecoder::render_block(uint32_t block) {
    std::fill_n(mix_buffer_.begin(), 2 * block, 0.0);
    uint32_t done = 0;
    while (done < block) {
        const uint64_t frame = position_ + done;
        deliver_events_until(static_cast<double>(frame + 1) / rate_);
        const uint32_t run = frames_before_next_event(frame, block - done);
        mix_ports(done, run);
        done += run;
    }
}

// How many frames from `frame` on (at most limit, at least 1) come before the frame that
// holds the next undelivered event.
uint32_t QzVestraDecoder::frames_before_next_event(uint64_t frame, uint32_t limit) const {
    if (sequencer_.at_end()) return limit;
    const double event_frame = std::floor(sequencer_.events()[sequencer_.cursor()].time * rate_);
    const double first = static_cast<double>(frame) + 1.0;
    if (!(event_frame >= first)) return 1;
    if (event_frame >= first - 1.0 + limit) return limit;
    return static_cast<uint32_t>(event_frame - static_cast<double>(frame));
}

void QzVestraDecoder::deliver_events_until(double seconds) {
    sequencer_.play_until(seconds, *this);
}

void QzVestraDecoder::mix_ports(uint32_t first_frame, uint32_t frames) {
    double* mix = mix_buffer_.data() + 2 * static_cast<size_t>(first_frame);
    for (int32_t port = 0; port < port_count_; ++port) {
        synths_[port]->render_mix(mix, static_cast<int32_t>(frames), static_cast<double>(rate_));
    }
}

bool QzVestraDecoder::events_over() const {
    return sequencer_.at_end();
}

// Wrapping at the loop end: notes still sounding go on into the loop start.
void QzVestraDecoder::continue_sequencer_at(double seconds) {
    sequencer_.set_position(seconds);
}

void QzVestraDecoder::restart_sequencer_at(double seconds) {
    sequencer_.seek(seconds, *this);
}

void QzVestraDecoder::reset_synthesizers() {
    for (int32_t port = 0; port < port_count_; ++port) synths_[port]->reset();
}
