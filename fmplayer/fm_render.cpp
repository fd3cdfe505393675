// Output: the frames of each tick from the chip (through its resampler) or the beeper, at
// the output level.
#include <algorithm>
#include <cstring>

#include "fmplayer/fm_player_impl.h"

namespace {

int16_t clamp16(int64_t v) {
    return static_cast<int16_t>(std::clamp<int64_t>(v, -32768, 32767));
}

// Output level: the chip's full-scale sum would clip too often.
int64_t output_gain(int64_t v) {
    return v * 60 / 100;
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
    // The chip's and the extra tracks' parts of a run of frames are computed first, then
    // each frame is finished.
    constexpr uint32_t kRun = 256;
    int32_t chip_values[2 * kRun];
    double extra_values[2 * kRun];
    while (n > 0) {
        const uint32_t run = std::min(n, kRun);
        if (mode != FmMode::Beep) chip_output.render(chip, chip_values, run);
        if (extras) {
            std::fill_n(extra_values, 2 * run, 0.0);
            extras->render(extra_values, run);
        }
        for (uint32_t i = 0; i < run; ++i) {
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
                int32_t l = chip_values[2 * i];
                int32_t r = chip_values[2 * i + 1];
                if (mode == FmMode::Opna) rhythm.mix(l, r);
                rhythm.count_down_holds();
                left = clamp16(output_gain(l));
                right = clamp16(output_gain(r));
            }
            if (extras) {
                left = clamp16(left + static_cast<int64_t>(32767.0 * extra_values[2 * i]));
                right = clamp16(right + static_cast<int64_t>(32767.0 * extra_values[2 * i + 1]));
            }
            out[2 * i] = static_cast<int16_t>(left);
            out[2 * i + 1] = static_cast<int16_t>(right);
        }
        out += 2 * run;
        n -= run;
    }
}

// As produce_frames, where nothing is heard: only the state moves on.
void VestraFmPlayer::Impl::skip_frames(uint32_t n) {
    if (mode == FmMode::Beep) {
        if (beep_track >= 0 && beep_track < kMaxTracks) {
            BeepVoice& v = beep[beep_track];
            if (v.on && v.step > 0.0) {
                for (uint32_t i = 0; i < n; ++i) v.next_sample();
            }
        }
    } else {
        chip_output.skip(chip, n);
        if (mode == FmMode::Opna) {
            rhythm.skip(n);
        } else {
            for (uint32_t i = 0; i < n; ++i) rhythm.count_down_holds();
        }
    }
    if (extras) {
        // The synthesizer's notes and the samples move on only by being rendered.
        constexpr uint32_t kRun = 256;
        double extra_values[2 * kRun];
        for (uint32_t done = 0; done < n;) {
            const uint32_t run = std::min(n - done, kRun);
            std::fill_n(extra_values, 2 * run, 0.0);
            extras->render(extra_values, run);
            done += run;
        }
    }
}
