#include "midiplayer/midi_song_player.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "fmsynth/voice_bank_file.h"
#include "midiconv/midi_map.h"
#include "platform/platform.h"

namespace midiplayer {
namespace {

constexpr uint64_t kHundredNsPerSecond = 10'000'000;
constexpr char16_t kVoiceBankFileName[] = u"programs.txt";

int16_t to_sample(double v) {
    const double scaled = std::trunc(v * 32767.0);
    if (scaled < -32768.0) return -32768;
    if (scaled > 32767.0) return 32767;
    return static_cast<int16_t>(scaled);
}

// to_sample over a block. Limiting before truncating gives the same samples, and two at a
// time on SSE2 (every x86-64) that needs no branch.
void to_samples(const double* mix, int16_t* out, uint32_t count) {
    uint32_t i = 0;
#if defined(__SSE2__)
    const __m128d scale = _mm_set1_pd(32767.0);
    const __m128d lowest = _mm_set1_pd(-32768.0);
    const __m128d highest = _mm_set1_pd(32767.0);
    auto limited = [&](const double* p) {
        const __m128d scaled = _mm_mul_pd(_mm_loadu_pd(p), scale);
        return _mm_cvttpd_epi32(_mm_min_pd(_mm_max_pd(scaled, lowest), highest));
    };
    for (; i + 4 <= count; i += 4) {
        const __m128i four = _mm_unpacklo_epi64(limited(mix + i), limited(mix + i + 2));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_packs_epi32(four, four));
    }
#endif
    for (; i < count; ++i) out[i] = to_sample(mix[i]);
}

// Sequencer times can be very large (a slow tempo over many ticks, or a hand-made file);
// every time the player turns into integers is first brought into 0..kMaxSongSeconds.
double bounded_seconds(double seconds) {
    if (std::isnan(seconds) || seconds < 0.0) return 0.0;
    return std::min(seconds, MidiSongPlayer::kMaxSongSeconds);
}

// A marker time keeps -1 for "missing"; present ones are bounded like the length.
double bounded_marker(double seconds) {
    if (std::isnan(seconds)) return -1.0;
    return seconds < 0.0 ? -1.0 : bounded_seconds(seconds);
}

}  // namespace

MidiSongPlayer::MidiSongPlayer() = default;
MidiSongPlayer::~MidiSongPlayer() = default;

bool MidiSongPlayer::open(const song::SongImage& image, const song::PlayerSetup& setup) {
    close();
    if (!allocate_buffers()) return false;
    rate_ = setup.output_rate;
    const midiconv::MidiMapChoice map = midiconv::midi_map_for_midimode(setup.midimode);
    if (!midiconv::MidiSongConverter::convert(
            image, map.family, map.variant, conversion_storage_, midi_file_.get(),
            static_cast<int32_t>(kMidiFileCapacity), &midi_file_length_)) {
        return false;
    }
    return start_playback(setup.plugin_folder);
}

bool MidiSongPlayer::open_smf(const uint8_t* bytes, uint32_t length, uint32_t rate,
                              std::u16string_view plugin_folder) {
    close();
    if (bytes == nullptr || length == 0 || length > kMidiFileCapacity) return false;
    if (!allocate_buffers()) return false;
    rate_ = rate;
    std::memcpy(midi_file_.get(), bytes, length);
    midi_file_length_ = length;
    return start_playback(plugin_folder);
}

void MidiSongPlayer::close() {
    ports_.close();
    midi_file_length_ = 0;
    position_ = 0;
    length_frames_ = 0;
    length_100ns_ = 0;
    loop_start_seconds_ = -1.0;
    loop_end_seconds_ = -1.0;
    loop_ = LoopWindow{};
    end_rule_.reset();
}

// Both buffers belong to the player and are sized once, so rendering never allocates.
bool MidiSongPlayer::allocate_buffers() {
    try {
        if (mix_buffer_.size() != 2 * kRenderBlockFrames) {
            mix_buffer_.assign(2 * kRenderBlockFrames, 0.0);
        }
        // Left uninitialised: a conversion touches only the bytes of the file it writes.
        if (!midi_file_) midi_file_ = std::make_unique_for_overwrite<uint8_t[]>(kMidiFileCapacity);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

bool MidiSongPlayer::start_playback(std::u16string_view plugin_folder) {
    // Without the voice bank every program plays the built-in default voice.
    if (!plugin_folder.empty()) {
        fmsynth::load_voice_bank(voices_, platform::join_path(plugin_folder, kVoiceBankFileName));
    }

    sequencer::SmfMemoryReader reader{midi_file_.get(), midi_file_length_, 0};
    if (!sequencer_.load(&reader, &sequencer::SmfMemoryReader::read)) return false;
    if (!ports_.open(sequencer_.port_count())) return false;
    ports_.reset();

    loop_start_seconds_ = bounded_marker(sequencer_.find_marker_time("loopStart"));
    loop_end_seconds_ = bounded_marker(sequencer_.find_marker_time("loopEnd"));
    loop_ = LoopWindow::from_markers(loop_start_seconds_, loop_end_seconds_, rate_);

    const double seconds = loop_markers_valid(loop_start_seconds_, loop_end_seconds_)
                               ? loop_end_seconds_
                               : bounded_seconds(sequencer_.length());
    length_100ns_ = static_cast<uint64_t>(seconds * 1000.0 * 10000.0);
    length_frames_ = rate_ * length_100ns_ / kHundredNsPerSecond;
    position_ = 0;
    end_rule_.reset();
    return true;
}

song::SongLoop MidiSongPlayer::loop() const {
    if (!loop_.in_use) return {};
    return {loop_.start_frame, loop_.end_frame};
}

// ---- Render and seek ----

uint32_t MidiSongPlayer::render(int16_t* buffer, uint32_t count) {
    if (ports_.count() <= 0) return 0;  // no song is open
    int16_t* out = buffer;
    uint32_t remaining = count;
    while (remaining > 0) {
        if (loop_.wraps_at(position_)) {
            // What the song does at the loop end (its releases there) happens before the
            // next pass starts; nothing after the loop end is played.
            deliver_events_until(std::nextafter(loop_end_seconds_, HUGE_VAL));
            // Notes still sounding go on into the loop start.
            sequencer_.set_position(loop_start_seconds_);
            position_ = loop_.start_frame;
        }
        const uint32_t block = loop_.clip_block(
            position_, remaining < kRenderBlockFrames ? remaining : kRenderBlockFrames);
        if (block == 0) break;
        render_block(block);
        to_samples(mix_buffer_.data(), out, 2 * block);
        position_ += block;
        remaining -= block;
        out += 2 * block;
    }
    if (!loop_.in_use && !play_past_end_ && sequencer_.at_end()) {
        return end_rule_.frames_to_keep(buffer, count, rate_);
    }
    return count;
}

uint64_t MidiSongPlayer::seek(uint64_t target) {
    ports_.set_muted(true);
    restart_sequencer_at(0.0);
    ports_.reset();
    target = loop_.fold_seek_target(target);
    // The events passed over reach the muted ports: no note of the skipped part sounds,
    // while programs, controllers and mode messages leave the synthesizers set up as the
    // song would have them at the target.
    if (target != 0) restart_sequencer_at(static_cast<double>(target) / rate_);
    ports_.set_muted(false);
    position_ = target;
    end_rule_.reset();
    return target;
}

// Each event reaches the synthesizers just before the frame in which it falls, so notes
// start where the song puts them whatever sizes the host asks for.
void MidiSongPlayer::render_block(uint32_t block) {
    std::fill_n(mix_buffer_.begin(), 2 * block, 0.0);
    uint32_t done = 0;
    while (done < block) {
        const uint64_t frame = position_ + done;
        deliver_events_until(static_cast<double>(frame + 1) / rate_);
        const uint32_t run = frames_before_next_event(frame, block - done);
        ports_.mix(mix_buffer_.data() + 2 * static_cast<size_t>(done), run, rate_);
        done += run;
    }
}

// How many frames from `frame` on (at most limit, at least 1) come before the frame that
// holds the next undelivered event.
uint32_t MidiSongPlayer::frames_before_next_event(uint64_t frame, uint32_t limit) const {
    if (sequencer_.at_end()) return limit;
    const double event_frame = std::floor(sequencer_.events()[sequencer_.cursor()].time * rate_);
    const double first = static_cast<double>(frame) + 1.0;
    if (!(event_frame >= first)) return 1;
    if (event_frame >= first - 1.0 + limit) return limit;
    return static_cast<uint32_t>(event_frame - static_cast<double>(frame));
}

void MidiSongPlayer::deliver_events_until(double seconds) {
    sequencer_.play_until(seconds, ports_);
}

void MidiSongPlayer::restart_sequencer_at(double seconds) {
    sequencer_.seek(seconds, ports_);
}

}  // namespace midiplayer
