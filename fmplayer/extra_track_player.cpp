#include "fmplayer/extra_track_player.h"

#include <algorithm>

#include "fmsynth/voice_bank_file.h"
#include "platform/platform.h"
#include "song/song_image.h"

namespace {

constexpr uint32_t kMinOutputRate = 8000;
constexpr uint32_t kDefaultOutputRate = 44100;
constexpr uint32_t kMinSampleRate = 8000;
constexpr uint8_t kStartVolume = 100;
constexpr uint8_t kCentrePan = 64;
constexpr uint8_t kInitialPanOperand = 63;
constexpr uint8_t kNoteVelocity = 100;
constexpr uint32_t kEndPosition = 0xF0;
constexpr char16_t kVoiceBankFileName[] = u"programs.txt";

// Notes are written as octave (high nibble) and semitone (low nibble).
uint8_t note_number(uint8_t operand) {
    const uint32_t n = 12 * ((operand >> 4) + 1u) + (operand & 0x0Fu);
    return static_cast<uint8_t>(std::min<uint32_t>(n, 127));
}

}  // namespace

std::unique_ptr<ExtraTrackPlayer> ExtraTrackPlayer::setup(const SongImage& song,
                                                          uint32_t output_rate,
                                                          std::u16string_view plugin_folder,
                                                          uint32_t* tempo_link,
                                                          std::u16string_view sample_folder) {
    if (!song.has_extra_tracks()) return nullptr;
    return std::make_unique<ExtraTrackPlayer>(song, output_rate, plugin_folder, tempo_link,
                                              sample_folder);
}

ExtraTrackPlayer::ExtraTrackPlayer(const SongImage& song, uint32_t output_rate,
                                   std::u16string_view plugin_folder, uint32_t* tempo_link,
                                   std::u16string_view sample_folder)
    : song_(song),
      synth_(voice_bank_),
      loader_(sample_folder.empty() ? plugin_folder : sample_folder),
      tempo_link_(tempo_link),
      output_rate_(output_rate < kMinOutputRate ? kDefaultOutputRate : output_rate),
      track_count_(song.extra_track_number()) {
    voices_.reserve(kMaxPcmVoices);
    // Without the voice bank every program plays the built-in default voice.
    if (!plugin_folder.empty()) {
        fmsynth::load_voice_bank(voice_bank_,
                                 platform::join_path(plugin_folder, kVoiceBankFileName));
    }
    reset();
}

void ExtraTrackPlayer::reset() {
    done_ = false;
    tick_period_ = (tempo_link_ && *tempo_link_ != 0) ? *tempo_link_ : kDefaultTickPeriod;
    synth_.reset();
    for (int i = 0; i < kTrackCount; ++i) {
        tracks_[i] = ExtraTrack{};
        const SongTrack& entry = song_.extra_tracks[i];
        if (!entry.empty && entry.start != 0) {
            tracks_[i].position = static_cast<uint32_t>(entry.start);
            tracks_[i].active = true;
        }
    }
    std::fill(std::begin(sounding_), std::end(sounding_), 0);
    for (auto& held : held_notes_) held.reset();
    std::fill(std::begin(program_), std::end(program_), 0);
    std::fill(std::begin(pan_), std::end(pan_), kInitialPanOperand);
    voices_.clear();
    for (int i = 0; i < track_count_; ++i) {
        const auto control = static_cast<uint8_t>(0xB0 | i);
        send(control, 7, kStartVolume);
        send(control, 10, kCentrePan);
    }
}

void ExtraTrackPlayer::set_measuring(bool on) {
    if (measuring_ && !on) loads_prepared_ = true;
    measuring_ = on;
}

void ExtraTrackPlayer::set_tempo(uint32_t tick_period) {
    if (tick_period == 0) return;
    tick_period_ = tick_period;
    if (tempo_link_) *tempo_link_ = tick_period;
}

void ExtraTrackPlayer::tick() {
    bool active_seen = false;
    for (int i = 0; i < track_count_; ++i) {
        ExtraTrack& t = tracks_[i];
        if (!t.active) continue;
        active_seen = true;
        if (t.wait >= 2) {
            --t.wait;
            continue;
        }
        run_track(i);
    }
    if (!active_seen) done_ = true;
}

// A track that never yields is cut off after a fixed number of commands, so a tick ends.
//
// Such a track goes round a cycle of commands that only set values (controllers, bends,
// program, tempo, samples), so one pass of the cycle leaves every value as any number of
// further passes would. Once the cycle is found (by comparing control states at doubling
// intervals, Brent's method), the remaining whole passes are skipped and only the
// commands of the last partial pass run: the tick ends exactly where and as it would have,
// without thousands of repeated commands (or file look-ups) in every tick.
void ExtraTrackPlayer::run_track(int i) {
    const ExtraTrack& t = tracks_[i];
    ExtraTrack::ControlState checkpoint = t.control_state();
    uint32_t interval = 1;
    uint32_t since_checkpoint = 0;
    for (uint32_t done = 0; done < kCommandsPerTick;) {
        if (!run_commands(i, 1)) return;
        ++done;
        ++since_checkpoint;
        const ExtraTrack::ControlState now = t.control_state();
        if (now == checkpoint) {
            run_commands(i, (kCommandsPerTick - done) % since_checkpoint);
            return;
        }
        if (since_checkpoint == interval) {
            checkpoint = now;
            interval *= 2;
            since_checkpoint = 0;
        }
    }
}

bool ExtraTrackPlayer::run_commands(int i, uint32_t n) {
    const ExtraTrack& t = tracks_[i];
    for (uint32_t k = 0; k < n; ++k) {
        if (!execute(i) || t.wait >= 2 || !t.active) return false;
    }
    return true;
}

void ExtraTrackPlayer::render(double* buffer, uint32_t frames) {
    if (buffer == nullptr || frames == 0) return;
    synth_.render_mix(buffer, static_cast<int32_t>(frames), output_rate_);
    mix_pcm_voices(voices_, slots_, buffer, frames);
}

void ExtraTrackPlayer::render_frame(double& left, double& right) {
    double frame[2] = {0.0, 0.0};
    render(frame, 1);
    left += frame[0];
    right += frame[1];
}

void ExtraTrackPlayer::send(uint8_t status, uint8_t data1, uint8_t data2) {
    if (measuring_) return;
    if (message_log) message_log->push_back({status, data1, data2});
    synth_.short_message(status, data1, data2);
}

// A track that ends lets go of every note it still holds, as a note-off would have.
void ExtraTrackPlayer::end_track(int i) {
    tracks_[i].active = false;
    sounding_[i] = 0;
    for (uint8_t note = 0; note < 128; ++note) {
        if (held_notes_[i].test(note)) stop_note(i, note);
    }
}

bool ExtraTrackPlayer::execute(int i) {
    ExtraTrack& t = tracks_[i];
    const uint32_t p = t.position;
    if (!song_.has_range(p, 1) || p == kEndPosition) {
        end_track(i);
        return false;
    }
    const uint8_t op = song_.u8_at(p);
    const uint8_t a = song_.u8_at(p + 1);
    const uint8_t b = song_.u8_at(p + 2);
    const uint32_t w = song_.u16_at(p + 1);
    const auto channel = static_cast<uint8_t>(i & 15);
    uint32_t next = p + 3;

    switch (op) {
        case 0:  // note
            stop_note(i, t.current_note);
            t.current_note = note_number(a);
            start_note(i, t.current_note);
            sounding_[i] = 1;
            t.wait = b;
            break;
        case 1:  // rest
            stop_note(i, t.current_note);
            sounding_[i] = 0;
            t.wait = b;
            break;
        case 2:  // program
            program_[i] = a;
            send(0xC0 | channel, a & 0x7F, 0);
            break;
        case 3:  // jump
            next = jump(i, p, w);
            break;
        case 9:  // tempo of the whole song
            set_tempo(w);
            break;
        case 10:  // wait
            t.wait = b;
            break;
        case 11:  // volume
            send(0xB0 | channel, 7, a & 0x7F);
            break;
        case 12:  // frequency offset
            t.pitch_word = static_cast<uint16_t>(w);
            send_pitch_bend(i);
            break;
        case 13:
            loop_start(i, a);
            break;
        case 14:
            next = loop_end(i, p, w);
            break;
        case 18:  // detune
            t.detune_word = static_cast<uint16_t>(w);
            send_pitch_bend(i);
            break;
        case 24:  // note without a note-off before it (a tie)
            t.current_note = note_number(a);
            start_note(i, t.current_note);
            t.wait = b;
            break;
        case 25:  // pan
            pan_[i] = a;
            send(0xB0 | channel, 10, static_cast<uint8_t>(pan_operand_to_midi(a)));
            break;
        case 26:  // load a sample; the name's bytes follow the command
            if (song_.has_range(p, uint32_t{b} + 3)) {
                load_sample(p, a, b);
                next = p + 3 + b;
            }
            break;
        default:
            break;
    }
    t.position = next;
    return t.active && !(op == 0 || op == 1 || op == 10 || op == 24);
}

// Extra tracks end at their second backward jump, in playback as in the length measurement.
uint32_t ExtraTrackPlayer::jump(int i, uint32_t command_position, uint32_t word) {
    const auto target = static_cast<uint32_t>(song_address_to_position(word));
    if (target == kEndPosition) {
        end_track(i);
    } else if (target < command_position && ++tracks_[i].backward_jumps >= 2) {
        end_track(i);
    }
    return target;
}

void ExtraTrackPlayer::loop_start(int i, uint8_t passes) {
    ExtraTrack& t = tracks_[i];
    if (t.loop_depth < ExtraTrack::kLoopDepth) {
        t.loop_stack[t.loop_depth++] = passes;
    } else {
        t.loop_stack[ExtraTrack::kLoopDepth - 1] = passes;
    }
}

// Jumps back to the loop's body while passes remain, else leaves the loop.
uint32_t ExtraTrackPlayer::loop_end(int i, uint32_t command_position, uint32_t word) {
    ExtraTrack& t = tracks_[i];
    const uint32_t after = command_position + 3;
    if (t.loop_depth == 0) return after;
    uint8_t& counter = t.loop_stack[t.loop_depth - 1];
    const uint8_t remaining = counter == 0 ? 0 : static_cast<uint8_t>(counter - 1);
    if (remaining == 0) {
        --t.loop_depth;
        return after;
    }
    counter = remaining;
    return static_cast<uint32_t>(song_address_to_position(word));
}

void ExtraTrackPlayer::send_pitch_bend(int i) {
    const ExtraTrack& t = tracks_[i];
    // Arithmetic shifts of the signed offsets from the neutral word 0x8000.
    const int32_t pitch = (static_cast<int32_t>(t.pitch_word) - 0x8000) >> 2;
    const int32_t detune = (static_cast<int32_t>(t.detune_word) - 0x8000) >> 4;
    const int32_t first = std::clamp(pitch + 0x2000, 0, 0x3FFF);
    const int32_t value = std::clamp(first + detune, 0, 0x3FFF);
    send(static_cast<uint8_t>(0xE0 | (i & 15)), static_cast<uint8_t>(value & 0x7F),
         static_cast<uint8_t>((value >> 7) & 0x7F));
}

// A track whose program names a slot holding a sample plays that sample; any other note
// goes to the synthesizer.
void ExtraTrackPlayer::start_note(int i, uint8_t note) {
    if (measuring_) return;
    const uint8_t program = program_[i];
    if (program < kPcmSlotCount) {
        const PcmSampleSlot& slot = slots_[program];
        if (slot.holds_samples() && slot.rate() >= kMinSampleRate) {
            if (voices_.size() >= kMaxPcmVoices) voices_.erase(voices_.begin());  // the oldest
            voices_.push_back(make_pcm_voice(i, program, note, slot.rate(), output_rate_, pan_[i]));
            return;
        }
    }
    send(static_cast<uint8_t>(0x90 | (i & 15)), note, kNoteVelocity);
    held_notes_[i].set(note);
}

void ExtraTrackPlayer::stop_note(int i, uint8_t note) {
    send(static_cast<uint8_t>(0x80 | (i & 15)), note, 0);
    held_notes_[i].reset(note & 0x7F);
}

void ExtraTrackPlayer::load_sample(uint32_t command_position, uint8_t slot, uint8_t length) {
    if (slot >= kPcmSlotCount || length == 0) return;
    if (loads_prepared_) {
        const auto prepared = prepared_loads_.find(command_position);
        if (prepared != prepared_loads_.end() && prepared->second) {
            slots_[slot].sample = prepared->second;
        }
        return;
    }
    const auto* name = reinterpret_cast<const char*>(song_.data.data() + command_position + 3);
    const bool loaded = loader_.load(std::string_view(name, length), slots_[slot]);
    if (measuring_) prepare_load(command_position, slots_[slot], loaded);
}

// Each command is kept once; a sample several commands load is counted once against the
// limit. Past the limit a command keeps nothing and loads nothing in playback.
void ExtraTrackPlayer::prepare_load(uint32_t command_position, const PcmSampleSlot& slot,
                                    bool loaded) {
    if (prepared_loads_.contains(command_position)) return;
    std::shared_ptr<const PcmSample> sample = loaded ? slot.sample : nullptr;
    if (sample && !prepared_samples_.contains(sample.get())) {
        if (prepared_sample_values_ + sample->samples.size() > kMaxPreparedSamples) {
            sample = nullptr;
        } else {
            prepared_sample_values_ += sample->samples.size();
            prepared_samples_.insert(sample.get());
        }
    }
    prepared_loads_.emplace(command_position, std::move(sample));
}
