#include "fmplayer/extra_track_player.h"

#include <algorithm>

#include "fmsynth/voice_bank_file.h"
#include "platform/platform.h"
#include "song/output_rate.h"
#include "song/song_image.h"

namespace fmplayer {

namespace {

constexpr uint8_t kStartVolume = 100;
constexpr uint8_t kCentrePan = 64;
constexpr uint8_t kInitialPanOperand = 63;
constexpr uint8_t kNoteVelocity = 100;
constexpr char16_t kVoiceBankFileName[] = u"programs.txt";

uint32_t usable_output_rate(uint32_t rate) {
    return rate < song::kMinOutputRate ? song::kDefaultOutputRate : rate;
}

}  // namespace

std::unique_ptr<ExtraTrackPlayer> ExtraTrackPlayer::setup(const song::SongImage& song,
                                                          uint32_t output_rate,
                                                          std::u16string_view plugin_folder,
                                                          std::u16string_view sample_folder) {
    if (!song.has_extra_tracks()) return nullptr;
    return std::make_unique<ExtraTrackPlayer>(song, output_rate, plugin_folder, sample_folder);
}

ExtraTrackPlayer::ExtraTrackPlayer(const song::SongImage& song, uint32_t output_rate,
                                   std::u16string_view plugin_folder,
                                   std::u16string_view sample_folder)
    : song_(song),
      synth_(voice_bank_),
      sampler_(usable_output_rate(output_rate)),
      loads_(sample_folder.empty() ? plugin_folder : sample_folder),
      output_rate_(usable_output_rate(output_rate)),
      track_count_(song.extra_track_number()) {
    // Without the voice bank every program plays the built-in default voice.
    if (!plugin_folder.empty()) {
        fmsynth::load_voice_bank(voice_bank_,
                                 platform::join_path(plugin_folder, kVoiceBankFileName));
    }
    reset();
}

void ExtraTrackPlayer::reset() {
    done_ = false;
    synth_.reset();
    for (int i = 0; i < kTrackCount; ++i) tracks_[i] = song::extra_track_at_start(song_, i);
    std::fill(std::begin(sounding_), std::end(sounding_), 0);
    std::fill(std::begin(program_), std::end(program_), 0);
    std::fill(std::begin(pan_), std::end(pan_), kInitialPanOperand);
    sampler_.stop_all();
    for (int i = 0; i < track_count_; ++i) {
        const auto control = static_cast<uint8_t>(0xB0 | i);
        send(control, 7, kStartVolume);
        send(control, 10, kCentrePan);
    }
}

void ExtraTrackPlayer::set_measuring(bool on) {
    loads_.set_measuring(on);
    measuring_ = on;
}

std::optional<uint32_t> ExtraTrackPlayer::tick() {
    tempo_.reset();
    bool active_seen = false;
    for (int i = 0; i < track_count_; ++i) {
        song::ExtraTrack& t = tracks_[i];
        if (!t.active) continue;
        active_seen = true;
        if (t.runs_this_tick()) run_track(i);
    }
    if (!active_seen) done_ = true;
    return tempo_;
}

uint32_t ExtraTrackPlayer::idle_ticks(uint32_t limit) const {
    bool active_seen = false;
    for (int i = 0; i < track_count_; ++i) {
        const song::ExtraTrack& t = tracks_[i];
        if (!t.active) continue;
        active_seen = true;
        if (t.stuck) continue;
        if (t.wait < 2) return 0;
        limit = std::min<uint32_t>(limit, t.wait - 1u);
    }
    return active_seen ? limit : 0;
}

void ExtraTrackPlayer::pass_idle_ticks(uint32_t ticks) {
    for (int i = 0; i < track_count_; ++i) {
        song::ExtraTrack& t = tracks_[i];
        if (t.active && !t.stuck) t.wait = static_cast<uint8_t>(t.wait - ticks);
    }
}

// A track that never yields is cut off after a fixed number of commands, so a tick ends.
//
// Such a track goes round a cycle of commands that only set values (controllers, bends,
// program, tempo, samples), so one pass of the cycle leaves every value as any number of
// further passes would. Once the cycle is found, the remaining whole passes are skipped
// and only the commands of the last partial pass run: the tick ends exactly where and as
// it would have, without thousands of repeated commands (or file look-ups) in every tick.
void ExtraTrackPlayer::run_track(int i) {
    Commands commands(song_, i, *this);
    song::CycleWatch watch(tracks_[i]);
    for (uint32_t done = 0; done < song::kCommandsPerTick;) {
        if (!run_commands(commands, i, 1)) return;
        ++done;
        if (watch.after_command(tracks_[i]).cycle) {
            run_commands(commands, i, (song::kCommandsPerTick - done) % watch.cycle_length());
            return;
        }
    }
}

bool ExtraTrackPlayer::run_commands(Commands& commands, int i, uint32_t n) {
    song::ExtraTrack& t = tracks_[i];
    for (uint32_t k = 0; k < n; ++k) {
        if (!t.goes_on(song::step_track(song_, t, commands))) return false;
    }
    return true;
}

void ExtraTrackPlayer::render(double* buffer, uint32_t frames) {
    if (buffer == nullptr || frames == 0) return;
    synth_.render_mix(buffer, static_cast<int32_t>(frames), output_rate_);
    sampler_.mix(buffer, frames);
}

void ExtraTrackPlayer::skip(uint32_t frames) {
    if (frames == 0) return;
    synth_.skip(static_cast<int32_t>(frames), output_rate_);
    sampler_.skip(frames);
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

// A track whose program names a slot holding a sample plays that sample; any other note
// goes to the synthesizer.
bool ExtraTrackPlayer::note_on(int i, uint8_t note) {
    if (measuring_) return false;
    if (sampler_.start(i, program_[i], note, pan_[i])) return false;
    send(static_cast<uint8_t>(0x90 | i), note, kNoteVelocity);
    return true;
}

void ExtraTrackPlayer::note_off(int i, uint8_t note) {
    send(static_cast<uint8_t>(0x80 | i), note, 0);
}

void ExtraTrackPlayer::program(int i, uint8_t operand) {
    program_[i] = operand;
    send(static_cast<uint8_t>(0xC0 | i), operand & 0x7F, 0);
}

void ExtraTrackPlayer::volume(int i, uint8_t operand) {
    send(static_cast<uint8_t>(0xB0 | i), 7, operand & 0x7F);
}

void ExtraTrackPlayer::pan(int i, uint8_t operand, uint8_t midi_pan) {
    pan_[i] = operand;
    send(static_cast<uint8_t>(0xB0 | i), 10, midi_pan);
}

void ExtraTrackPlayer::pitch_bend(int i, uint16_t value) {
    send(static_cast<uint8_t>(0xE0 | i), static_cast<uint8_t>(value & 0x7F),
         static_cast<uint8_t>((value >> 7) & 0x7F));
}

void ExtraTrackPlayer::load_sample(const song::FmCommand& c) {
    const uint8_t slot = c.a;
    const uint8_t length = c.b;
    if (slot >= kPcmSlotCount || length == 0) return;
    const auto* name = reinterpret_cast<const char*>(song_.data.data() + c.position + 3);
    loads_.load(c.position, std::string_view(name, length), sampler_.slot(slot));
}

}  // namespace fmplayer
