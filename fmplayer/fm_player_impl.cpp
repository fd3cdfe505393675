#include "fmplayer/fm_player_impl.h"

#include <algorithm>
#include <cstring>

namespace {

int16_t clamp16(int64_t v) {
    return static_cast<int16_t>(std::clamp<int64_t>(v, -32768, 32767));
}

// Output level: the chip's full-scale sum would clip too often.
int64_t output_gain(int64_t v) {
    return v * 60 / 100;
}

constexpr int32_t kFmGain = 49152;   // x1.5 in 1/32768 units
constexpr int32_t kSsgGain = 32768;  // x0.5 in 1/65536 units

// Rhythm instrument pan and level after a chip reset (registers 0x18..0x1D).
constexpr uint8_t kRhythmLevels[6] = {0xDC, 0xDC, 0x5F, 0x90, 0xDE, 0x99};

}  // namespace

VestraFmPlayer::Impl::Impl(const SongImage& image) : chip(*this), song(image) {
    ssg_image[7] = 0xBF;
}

uint8_t VestraFmPlayer::Impl::external_read(opna::access_class access, uint32_t address) {
    return access == opna::access_class::adpcm_a ? rhythm.rom_byte(address) : 0;
}

void VestraFmPlayer::Impl::log(RegisterWrite::Kind kind, uint8_t reg, uint8_t value) {
    if (write_log) write_log->push_back(RegisterWrite{kind, reg, value});
}

void VestraFmPlayer::Impl::write_port0(uint8_t reg, uint8_t value) {
    log(RegisterWrite::kPort0, reg, value);
    if (reg < 0x10) ssg_image[reg] = value;
    if (chip_listens()) {
        chip.write(0, reg);
        chip.write(1, value);
    }
    if (reg == 0x28) {
        // Channel field 0..2 is FM 1..3, 4..6 is FM 4..6; 3 and 7 name no channel.
        const uint8_t field = value & 7;
        if (field != 3 && field != 7) {
            const int channel = field < 3 ? field : field - 1;
            const bool keyed = (value & 0xF0) != 0;
            monitor.fm_key[channel] = keyed ? 1 : 0;
            if (keyed) ++monitor.fm_key_count[channel];
        }
    }
    if (mode == FmMode::Opna) rhythm.on_port0_write(reg, value, output_rate);
    monitor.record_write(reg, value);
}

void VestraFmPlayer::Impl::write_port1(uint8_t reg, uint8_t value) {
    // Only the full chip has a second port; the other modes drop its writes entirely.
    if (mode != FmMode::Opna) return;
    log(RegisterWrite::kPort1, reg, value);
    if (chip_listens()) {
        chip.write(2, reg);
        chip.write(3, value);
    }
    monitor.record_write(256u + reg, value);
}

void VestraFmPlayer::Impl::clock_chip_once() {
    if (mode == FmMode::Beep) return;
    log(RegisterWrite::kClock, 0, 0);
    if (chip_listens()) chip.clock_once();
}

void VestraFmPlayer::Impl::reset_song() {
    const bool can_extend = mode != FmMode::Opn && song.fm_extended == 1;
    track_count = can_extend ? 10 : 6;
    extended = can_extend;

    tick_period = kDefaultTickPeriod;
    end = false;
    finished = false;
    tick_counter = 0;
    tick_accumulator = 0;
    frames_left = 0;
    chip_phase = 0;

    for (int i = 0; i < kMaxTracks; ++i) {
        const SongTrack& entry = song.tracks[i];
        const bool in_play = i < track_count && !entry.empty && entry.start != 0xF0;
        channels[i].restart(static_cast<uint32_t>(entry.start), in_play);
    }

    reset_chip();

    if (extras) {
        extras->reset();
        extras->set_tempo(tick_period);
    }
}

void VestraFmPlayer::Impl::reset_chip() {
    for (BeepVoice& v : beep) v = BeepVoice{};
    beep_track = -1;

    if (mode == FmMode::Beep) {
        ssg_image[7] = 0xBF;
        rhythm.on_chip_reset();
        monitor.clear_key_counters();
        last_left = last_right = 0;
        return;
    }

    chip.reset();
    chip.set_fm_gain(kFmGain);
    chip.set_ssg_gain(kSsgGain);

    write_port0(0x10, 0xBF);  // rhythm: dump all six instruments
    write_port0(0x11, 0x3F);  // rhythm total level
    if (mode == FmMode::Opna) {
        write_port0(0x29, 0x83);  // six FM channels
        for (uint8_t i = 0; i < 6; ++i) {
            rhythm_image[i] = kRhythmLevels[i];
            write_port0(static_cast<uint8_t>(0x18 + i), kRhythmLevels[i]);
        }
    }
    for (uint8_t ch = 0; ch < 3; ++ch) write_port0(0x28, ch);
    write_port0(0x07, 0xBF);  // SSG mixer: every tone and noise off

    rhythm.on_chip_reset();
    monitor.clear_key_counters();

    if (mode == FmMode::Opna) {
        for (uint8_t ch = 4; ch <= 6; ++ch) write_port0(0x28, ch);
    }
    for (uint8_t s = 0; s < 3; ++s) {
        pan_image[s] = 0xC0;
        write_port0(static_cast<uint8_t>(0xB4 + s), 0xC0);
    }
    if (mode == FmMode::Opna) {
        for (uint8_t s = 0; s < 3; ++s) {
            pan_image[3 + s] = 0xC0;
            write_port1(static_cast<uint8_t>(0xB4 + s), 0xC0);
        }
    }

    opna::frame f;
    chip.generate(&f, 1);
    last_left = f.fm_left + f.ssg;
    last_right = f.fm_right + f.ssg;
}

void VestraFmPlayer::Impl::step_tracks() {
    bool processed = false;
    for (int t = 0; t < track_count; ++t) {
        FmChannel& ch = channels[t];
        if (!ch.active) continue;
        processed = true;
        if (ch.stuck) continue;
        if (ch.wait >= 2) {
            --ch.wait;
            continue;
        }
        if (measuring) {
            run_track_while_measuring(t);
        } else {
            run_track(t);
        }
    }
    if (!processed) end = true;
}

// A track that never yields is cut off after a fixed number of steps, so a tick always ends.
void VestraFmPlayer::Impl::run_track(int t) {
    const FmChannel& ch = channels[t];
    for (uint32_t steps = 0; steps < kStepsPerTickLimit; ++steps) {
        if (step_channel(t) != 1 || ch.wait >= 2 || !ch.active) break;
    }
}

// As run_track, but a track caught going round a cycle that never yields (a jump to
// itself, a loop that restarts itself) is marked stuck and no longer stepped. Such a
// track keeps the song from ending, and its cycle can change nothing but register values
// (the chip is reset after measuring), so the measured length is the same; without this,
// one such track would cost 4096 steps in each of the 200000 measured ticks.
// The cycle is found by comparing control states at doubling intervals (Brent's method).
// A cycle that sets the tempo is left alone, since where it stops decides the tempo.
void VestraFmPlayer::Impl::run_track_while_measuring(int t) {
    FmChannel& ch = channels[t];
    FmChannel::ControlState checkpoint = ch.control_state();
    uint32_t interval = 1;
    uint32_t since_checkpoint = 0;
    tempo_commands = 0;
    for (uint32_t steps = 0; steps < kStepsPerTickLimit; ++steps) {
        if (step_channel(t) != 1 || ch.wait >= 2 || !ch.active) return;
        const FmChannel::ControlState now = ch.control_state();
        if (now == checkpoint && tempo_commands == 0) {
            ch.stuck = true;
            return;
        }
        if (++since_checkpoint == interval) {
            checkpoint = now;
            interval *= 2;
            since_checkpoint = 0;
            tempo_commands = 0;
        }
    }
}

void VestraFmPlayer::Impl::tick() {
    if (track_count < 1) {
        end = true;
    } else {
        step_tracks();
    }
    ++tick_counter;
    if (measuring && tick_counter >= kMeasureTickLimit) end = true;
    if (extras) extras->tick();
    if (mode == FmMode::Beep) choose_beeper_track();
}

// Hands the one beeper voice to the next sounding track after the current one, so
// that the sounding tracks take turns tick by tick. The rhythm track never beeps.
void VestraFmPlayer::Impl::choose_beeper_track() {
    const int n = std::min(track_count, kMaxTracks);
    if (n < 1) {
        beep_track = -1;
        return;
    }
    const int current = (beep_track >= 0 && beep_track < n) ? beep_track : n - 1;
    beep_track = -1;
    for (int k = 1; k <= n; ++k) {
        const int t = (current + k) % n;
        if (t != 6 && beep[t].on && beep[t].step > 0.0) {
            beep_track = t;
            return;
        }
    }
}

void VestraFmPlayer::Impl::beeper_voice(int t, uint8_t note, bool on) {
    if (t < 0 || t >= kMaxTracks || t == 6) return;
    if (on) {
        beep[t].start(note, output_rate);
    } else {
        beep[t].on = 0;
    }
}

uint32_t VestraFmPlayer::Impl::next_tick_frames() {
    tick_accumulator += uint64_t{tick_period} * output_rate;
    const uint64_t frames = tick_accumulator / kTickClock;
    tick_accumulator %= kTickClock;
    return static_cast<uint32_t>(frames);
}

uint64_t VestraFmPlayer::Impl::measure_length() {
    measuring = true;
    reset_song();
    uint64_t total = 0;
    uint32_t ticks = 0;
    while (ticks < kMeasureTickLimit && !(end && (!extras || extras->done()))) {
        total += next_tick_frames();
        tick();
        ++ticks;
    }
    measuring = false;
    reset_song();
    return total;
}

uint32_t VestraFmPlayer::Impl::render(int16_t* buffer, uint32_t count, uint64_t position) {
    if (!buffer || count == 0 || finished) return 0;
    uint32_t written = 0;
    while (written < count) {
        if (frames_left == 0) {
            if (end) {
                if (!extras || extras->done()) {
                    std::memset(buffer + 2 * written, 0, sizeof(int16_t) * 2 * (count - written));
                    written = count;
                    finished = true;
                    break;
                }
                // Only the extra tracks still play; the chip keeps sounding its tails.
                const uint32_t frames = next_tick_frames();
                extras->tick();
                frames_left = std::max<uint32_t>(frames, 1);
            } else {
                // The tick's length is fixed by the tempo in force before its commands run.
                uint32_t frames = next_tick_frames();
                tick();
                if (monitor.enabled) monitor.write_frame(*this, position + written);
                if (frames == 0) {
                    clock_chip_once();
                    frames = 1;
                }
                frames_left = frames;
            }
        }
        const uint32_t n = std::min(frames_left, count - written);
        produce_frames(buffer + 2 * written, n);
        frames_left -= n;
        written += n;
    }
    return written;
}

// One output frame's chip value: the mean of the chip frames that fall into it.
void VestraFmPlayer::Impl::chip_frame(int32_t& left, int32_t& right) {
    // 998400 / 8000 < 128: one output frame never spans more chip frames than this.
    constexpr uint32_t kMaxChipFrames = 128;
    chip_phase += chip_rate;
    const uint32_t n =
        static_cast<uint32_t>(std::min<uint64_t>(chip_phase / output_rate, kMaxChipFrames));
    chip_phase -= uint64_t{n} * output_rate;
    if (n > 0) {
        opna::frame frames[kMaxChipFrames];
        chip.generate(frames, n);
        int64_t sum_left = 0;
        int64_t sum_right = 0;
        for (uint32_t i = 0; i < n; ++i) {
            sum_left += frames[i].fm_left + frames[i].ssg;
            sum_right += frames[i].fm_right + frames[i].ssg;
        }
        last_left = static_cast<int32_t>(sum_left / n);
        last_right = static_cast<int32_t>(sum_right / n);
    }
    left = last_left;
    right = last_right;
}

void VestraFmPlayer::Impl::produce_frames(int16_t* out, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) {
        int64_t left = 0;
        int64_t right = 0;
        if (mode == FmMode::Beep) {
            int32_t value = 0;
            if (beep_track >= 0 && beep_track < kMaxTracks) {
                BeepVoice& v = beep[beep_track];
                if (v.on && v.step > 0.0) value = v.next_sample();
            }
            left = right = clamp16(output_gain(value));
        } else {
            int32_t l = 0;
            int32_t r = 0;
            chip_frame(l, r);
            if (mode == FmMode::Opna) rhythm.mix(l, r);
            rhythm.count_down_holds();
            left = clamp16(output_gain(l));
            right = clamp16(output_gain(r));
        }
        if (extras) {
            double extra_left = 0.0;
            double extra_right = 0.0;
            extras->render_frame(extra_left, extra_right);
            left = clamp16(left + static_cast<int64_t>(32767.0 * extra_left));
            right = clamp16(right + static_cast<int64_t>(32767.0 * extra_right));
        }
        out[2 * i] = static_cast<int16_t>(left);
        out[2 * i + 1] = static_cast<int16_t>(right);
    }
}
