// Output: the frames of each tick from the chip (through its resampler) or the beeper, at
// the output level.
#include <algorithm>
#include <cstring>

#include "fmplayer/fm_player_impl.h"

namespace fmplayer {

namespace {

int16_t clamp16(int64_t v) {
    return static_cast<int16_t>(std::clamp<int64_t>(v, -32768, 32767));
}

// Output level: the chip's full-scale sum would clip too often.
int64_t output_gain(int64_t v) {
    return v * 60 / 100;
}

// Output level, clamped, then the extra tracks added when they play.
void finish_frames(const int32_t* values, int16_t* out, uint32_t n) {
    for (uint32_t i = 0; i < 2 * n; ++i) out[i] = clamp16(output_gain(values[i]));
}

void finish_frames(const int32_t* values, const double* extra_values, int16_t* out, uint32_t n) {
    for (uint32_t i = 0; i < 2 * n; ++i) {
        const int64_t own = clamp16(output_gain(values[i]));
        out[i] = clamp16(own + static_cast<int64_t>(32767.0 * extra_values[i]));
    }
}

}  // namespace

uint32_t VestraFmPlayer::Impl::render(int16_t* buffer, uint32_t count, uint64_t position) {
    if (!buffer) return 0;
    return play(buffer, count, position);
}

uint32_t VestraFmPlayer::Impl::skip(uint32_t count, uint64_t position) {
    return play(nullptr, count, position);
}

// Renders into buffer, or moves on unheard when it is null.
uint32_t VestraFmPlayer::Impl::play(int16_t* buffer, uint32_t count, uint64_t position) {
    if (count == 0 || finished) return 0;
    uint32_t written = 0;
    while (written < count) {
        if (frames_left == 0) {
            if (PlayerMoment* m = seek_points.due(position + written)) {
                keep_moment(*m, position + written);
            }
            if (end) {
                const bool extras_done = !extras || extras->done();
                if (extras_done && !play_past_end) {
                    if (buffer) {
                        std::memset(buffer + 2 * written, 0,
                                    sizeof(int16_t) * 2 * (count - written));
                    }
                    written = count;
                    finished = true;
                    break;
                }
                // Only the extra tracks still play, or the caller listens to the release of
                // the last notes; the chip keeps sounding its tails.
                const uint32_t frames = next_tick_frames();
                if (!extras_done) tick_extra_tracks();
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
        if (buffer) {
            produce_frames(buffer + 2 * written, n);
        } else {
            skip_frames(n);
        }
        frames_left -= n;
        written += n;
    }
    return written;
}

void VestraFmPlayer::Impl::produce_frames(int16_t* out, uint32_t n) {
    // The chip's (or the beeper's) and the extra tracks' parts of a run of frames are
    // computed whole, then each frame is finished.
    constexpr uint32_t kRun = 256;
    int32_t values[2 * kRun];
    double extra_values[2 * kRun];
    while (n > 0) {
        const uint32_t run = std::min(n, kRun);
        if (mode == FmMode::Beep) {
            beep_run(values, run);
        } else {
            chip_output.render(chip, values, run);
            if (mode == FmMode::Opna) rhythm.mix_run(values, run);
            rhythm.count_down_holds(run);
        }
        if (extras) {
            std::fill_n(extra_values, 2 * run, 0.0);
            extras->render(extra_values, run);
            finish_frames(values, extra_values, out, run);
        } else {
            finish_frames(values, out, run);
        }
        out += 2 * run;
        n -= run;
    }
}

// The beeper's voice, the same on both sides.
BeepVoice* VestraFmPlayer::Impl::sounding_beep() {
    if (beep_track < 0 || beep_track >= kMaxTracks) return nullptr;
    BeepVoice& v = beep[beep_track];
    return v.on && v.step > 0.0 ? &v : nullptr;
}

void VestraFmPlayer::Impl::beep_run(int32_t* values, uint32_t n) {
    BeepVoice* v = sounding_beep();
    if (!v) {
        std::fill_n(values, 2 * n, 0);
        return;
    }
    for (uint32_t i = 0; i < n; ++i) values[2 * i] = values[2 * i + 1] = v->next_sample();
}

// As produce_frames, where nothing is heard: only the state moves on.
void VestraFmPlayer::Impl::skip_frames(uint32_t n) {
    if (mode == FmMode::Beep) {
        if (BeepVoice* v = sounding_beep()) {
            for (uint32_t i = 0; i < n; ++i) v->next_sample();
        }
    } else {
        chip_output.skip(chip, n);
        if (mode == FmMode::Opna) {
            rhythm.skip(n);
        } else {
            rhythm.count_down_holds(n);
        }
    }
    if (extras) extras->skip(n);
}

}  // namespace fmplayer
