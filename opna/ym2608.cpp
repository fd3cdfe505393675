#include "opna/ym2608.h"

#include <algorithm>
#include <memory>
#include <type_traits>

#include "opna/adpcm_a.h"
#include "opna/adpcm_b.h"
#include "opna/fm_engine.h"
#include "opna/ssg.h"
#include "opna/timers.h"

namespace opna {
namespace {

// Frames (8 master clocks) per FM sample and per SSG tick for the three prescaler
// settings chosen by writing registers 0x2D, 0x2E and 0x2F: the reset setting (1/6)
// divides the clock by 144 for FM and 32 for the SSG; 1/3 and 1/2 run two and three
// times faster.
struct Prescaler {
    uint32_t fm_frames;
    uint32_t ssg_frames;
};
constexpr Prescaler kPrescalers[3] = {{18, 4}, {9, 2}, {6, 1}};
constexpr uint32_t kClocksPerFrame = 8;
constexpr uint32_t kFmSamplesPerRhythmSample = 3;

int32_t clamp16(int64_t v) {
    return static_cast<int32_t>(std::clamp<int64_t>(v, -32768, 32767));
}

// How many clocks of a section that clocks every `period` frames fall into the next n
// frames, `countdown` being the frames before its next clock (0: at the first frame);
// leaves countdown as after those frames.
uint32_t clocks_within(uint32_t n, uint32_t& countdown, uint32_t period) {
    if (n <= countdown) {
        countdown -= n;
        return 0;
    }
    const uint32_t clocks = 1 + (n - 1 - countdown) / period;
    const uint32_t last = countdown + (clocks - 1) * period;
    countdown = period - (n - last);
    return clocks;
}

}  // namespace

struct Ym2608::State {
    ChipInterface& owner;
    FmEngine fm;
    Ssg psg;
    AdpcmA rhythm;
    AdpcmB delta_t;
    Timers timer;
    uint8_t address[2] = {0, 0};
    uint8_t irq_mask = 0;
    bool irq_line = false;
    int32_t fm_gain = kDefaultFmGain;
    int32_t ssg_gain = kDefaultSsgGain;
    Prescaler clock_division = kPrescalers[0];
    uint32_t fm_countdown = 0;
    uint32_t ssg_countdown = 0;
    uint32_t rhythm_divider = 0;
    int32_t fm_left = 0;
    int32_t fm_right = 0;
    int32_t ssg_out = 0;

    explicit State(ChipInterface& o) : owner(o), rhythm(o), delta_t(o), timer(o) {}

    void reset() {
        fm.reset();
        psg.reset();
        rhythm.reset();
        delta_t.reset();
        timer.reset();
        address[0] = address[1] = 0;
        irq_mask = 0;
        fm_gain = kDefaultFmGain;
        ssg_gain = kDefaultSsgGain;
        set_prescaler(0);
        fm_countdown = ssg_countdown = rhythm_divider = 0;
        fm_left = fm_right = ssg_out = 0;
        update_irq();
    }

    uint8_t status() const { return timer.flags(); }

    void set_prescaler(int setting) {
        clock_division = kPrescalers[setting];
        timer.set_clocks_per_sample(clock_division.fm_frames * kClocksPerFrame);
    }

    // 0x2D selects 1/6, 0x2E 1/3 and 0x2F 1/2; once at 1/2, a 0x2E write changes nothing.
    void write_prescaler(uint8_t reg) {
        int setting = reg - 0x2d;
        if (setting == 1 && clock_division.fm_frames == kPrescalers[2].fm_frames) return;
        set_prescaler(setting);
    }

    void update_irq() {
        bool line = (status() & irq_mask & 3) != 0;
        if (line != irq_line) {
            irq_line = line;
            owner.update_irq(line);
        }
    }

    void write_port0(uint8_t reg, uint8_t data) {
        if (reg < 0x10) {
            psg.write(reg, data);
        } else if (reg < 0x20) {
            rhythm.write(reg, data);
        } else if (reg >= 0x24 && reg <= 0x27) {
            timer.write(reg, data);
            if (reg == 0x27) fm.set_channel3_mode(data >> 6);
            update_irq();
        } else if (reg >= 0x2d && reg <= 0x2f) {
            write_prescaler(reg);
        } else if (reg == 0x29) {
            irq_mask = data & 0x1f;
            fm.set_six_channels((data & 0x80) != 0);
            update_irq();
        } else if (reg == 0x22 || reg == 0x28 || reg >= 0x30) {
            fm.write(0, reg, data);
        }
    }

    void write_port1(uint8_t reg, uint8_t data) {
        if (reg <= 0x10)
            delta_t.write(reg, data);
        else if (reg >= 0x30)
            fm.write(1, reg, data);
    }

    // The FM part of generate_stretch_sums(): the sums are stored. The FM channels are
    // computed ahead in batches, up to the last FM sample of the stretches. Outside CSM
    // mode they do not depend on the timers; in CSM mode timer A's overflow keys channel 3
    // before the sample's FM output, so a batch starts after its first sample's timers
    // and ends before the next sample that keys.
    void fm_stretch_sums(const uint32_t* frames, uint32_t count, int64_t* sums) {
        uint64_t total = 0;
        for (uint32_t i = 0; i < count; ++i) total += frames[i];
        const uint32_t frames_per_sample = clock_division.fm_frames;
        uint64_t samples_left =
            fm_countdown < total ? 1 + (total - 1 - fm_countdown) / frames_per_sample : 0;
        int32_t batch_left[FmEngine::kMostSamplesAtOnce];
        int32_t batch_right[FmEngine::kMostSamplesAtOnce];
        uint32_t batch_size = 0;
        uint32_t next = 0;
        bool rhythm_quiet = false;
        bool delta_t_quiet = false;
        const bool timers_stopped = timer.stopped();
        const bool csm = fm.channel3_mode() == 2;
        for (uint32_t i = 0; i < count; ++i) {
            int64_t left = 0;
            int64_t right = 0;
            for (uint32_t n = frames[i]; n > 0;) {
                if (fm_countdown == 0) {
                    fm_countdown = frames_per_sample;
                    bool timers_clocked = false;
                    if (next == batch_size) {
                        batch_size = static_cast<uint32_t>(
                            std::min<uint64_t>(samples_left, FmEngine::kMostSamplesAtOnce));
                        if (csm) {
                            clock_timers();
                            timers_clocked = true;
                            batch_size = 1 + timer.quiet_samples(batch_size - 1, true);
                        }
                        fm.clock_many(batch_size, batch_left, batch_right);
                        next = 0;
                        // Only a register write starts them again.
                        rhythm_quiet = rhythm.quiet();
                        delta_t_quiet = delta_t.quiet();
                    }
                    if (!timers_stopped && !timers_clocked) clock_timers();
                    finish_fm_sample(batch_left[next], batch_right[next], rhythm_quiet,
                                     delta_t_quiet);
                    ++next;
                    --samples_left;
                }
                const uint32_t run = std::min(n, fm_countdown);
                left += int64_t{fm_left} * run;
                right += int64_t{fm_right} * run;
                fm_countdown -= run;
                n -= run;
            }
            sums[2 * i] = left;
            sums[2 * i + 1] = right;
        }
    }

    // The SSG part of generate_stretch_sums(): the sums are added. A tick's output holds
    // for ssg_frames frames, and the SSG hands out whole runs of ticks with one output, up
    // to the tick that covers the last frame.
    void ssg_stretch_sums(const uint32_t* frames, uint32_t count, int64_t* sums) {
        uint64_t total = 0;
        for (uint32_t i = 0; i < count; ++i) total += frames[i];
        const uint32_t frames_per_tick = clock_division.ssg_frames;
        uint32_t held = ssg_countdown;  // frames the current output still holds
        for (uint32_t i = 0; i < count; ++i) {
            int64_t sum = 0;
            for (uint32_t n = frames[i]; n > 0;) {
                if (held == 0) {
                    constexpr uint64_t kMostTicks = 1u << 24;
                    const uint64_t ticks = (total + frames_per_tick - 1) / frames_per_tick;
                    int32_t value;
                    const uint32_t run =
                        psg.run(static_cast<uint32_t>(std::min(ticks, kMostTicks)), value);
                    ssg_out = scaled_ssg(value);
                    held = run * frames_per_tick;
                }
                const uint32_t run = std::min(n, held);
                sum += int64_t{ssg_out} * run;
                held -= run;
                n -= run;
                total -= run;
            }
            sums[2 * i] += sum;
            sums[2 * i + 1] += sum;
        }
        ssg_countdown = held;
    }

    // As samples + 1 calls of clock_fm(), computing the output of the last one only: the
    // parts move on in stretches. Outside CSM mode the timers
    // only set their flags, so the other parts move on over all the samples at once and
    // the timers on their own.
    void fast_forward_then_clock_fm(uint32_t samples) {
        if (fm.channel3_mode() == 2) {
            fast_forward_csm(samples);
            clock_fm();
            return;
        }
        advance_timers(samples);
        clock_timers();
        int32_t left, right;
        fm.fast_forward_then_clock(samples, left, right);
        skip_adpcm(samples);
        finish_fm_sample(left, right);
    }

    // In CSM mode a sample at which timer A keys channel 3 is clocked as usual; the
    // stretches between move on quietly.
    void fast_forward_csm(uint32_t samples) {
        while (samples > 0) {
            const uint32_t quiet = timer.quiet_samples(samples, true);
            if (quiet > 0) {
                timer.advance(quiet);
                fm.fast_forward(quiet);
                skip_adpcm(quiet);
                samples -= quiet;
            }
            if (samples > 0) {
                clock_fm();
                --samples;
            }
        }
    }

    // The timers over n FM samples outside CSM mode, where they only set their flags.
    void advance_timers(uint32_t n) {
        for (uint32_t rest = n; rest > 0;) {
            const uint32_t quiet = timer.quiet_samples(rest, false);
            timer.advance(quiet);
            rest -= quiet;
            if (rest > 0) {
                clock_timers();
                --rest;
            }
        }
    }

    // Rhythm and delta-T over n FM samples whose output no one takes.
    void skip_adpcm(uint32_t n) {
        const uint32_t divided = rhythm_divider + n;
        rhythm_divider = divided % kFmSamplesPerRhythmSample;
        rhythm.skip_steps(divided / kFmSamplesPerRhythmSample);
        delta_t.skip(n);
    }

    // One FM sample: timers, FM channels, rhythm and delta-T, then gain and clamp.
    // An SSG output at the chip's SSG gain (1/65536 units).
    int32_t scaled_ssg(int32_t value) const {
        return static_cast<int32_t>(static_cast<int64_t>(value) * ssg_gain / 65536);
    }

    void clock_fm() {
        clock_timers();
        int32_t left, right;
        fm.clock(left, right);
        finish_fm_sample(left, right);
    }

    void clock_timers() {
        if (timer.clock_fm_sample() && fm.channel3_mode() == 2) fm.csm_key_on();
        if (timer.flags_changed()) update_irq();
    }

    // Rhythm and delta-T join the FM channels' sums, then gain and clamp. Quiet ones are
    // known to change nothing.
    void finish_fm_sample(int32_t left, int32_t right, bool rhythm_quiet = false,
                          bool delta_t_quiet = false) {
        if (++rhythm_divider >= kFmSamplesPerRhythmSample) {
            rhythm_divider = 0;
            if (!rhythm_quiet) rhythm.step();
        }
        if (!rhythm_quiet) rhythm.mix(left, right);
        if (!delta_t_quiet) delta_t.clock(left, right);
        fm_left = clamp16(static_cast<int64_t>(left) * fm_gain / 32768);
        fm_right = clamp16(static_cast<int64_t>(right) * fm_gain / 32768);
    }
};

Ym2608::Ym2608(ChipInterface& owner) : state_(std::make_unique<State>(owner)) {
    state_->reset();
}
Ym2608::~Ym2608() = default;

void Ym2608::reset() {
    state_->reset();
}

void Ym2608::write(uint32_t offset, uint8_t data) {
    State& s = *state_;
    switch (offset) {
        case 0:
            s.address[0] = data;
            break;
        case 1:
            s.write_port0(s.address[0], data);
            break;
        case 2:
            s.address[1] = data;
            break;
        case 3:
            s.write_port1(s.address[1], data);
            break;
        default:
            break;
    }
}

void Ym2608::write_register(unsigned port, uint8_t reg, uint8_t data) {
    State& s = *state_;
    if (port == 0) {
        s.address[0] = reg;
        s.write_port0(reg, data);
    } else {
        s.address[1] = reg;
        s.write_port1(reg, data);
    }
}

uint8_t Ym2608::read_status() {
    return state_->status();
}

void Ym2608::generate(Frame* output, uint32_t n) {
    if (!output) return;
    State& s = *state_;
    for (uint32_t i = 0; i < n; ++i) {
        if (s.fm_countdown == 0) {
            s.fm_countdown = s.clock_division.fm_frames;
            s.clock_fm();
        }
        --s.fm_countdown;
        if (s.ssg_countdown == 0) {
            s.ssg_countdown = s.clock_division.ssg_frames;
            s.ssg_out = s.scaled_ssg(s.psg.tick());
        }
        --s.ssg_countdown;
        output[i] = Frame{s.fm_left, s.fm_right, s.ssg_out};
    }
}

void Ym2608::generate_sums(uint32_t n, int64_t& left, int64_t& right) {
    int64_t sums[2];
    generate_stretch_sums(&n, 1, sums);
    left += sums[0];
    right += sums[1];
}

// FM and SSG hold their outputs independently, so a stretch's sums add up each on its own.
void Ym2608::generate_stretch_sums(const uint32_t* frames, uint32_t count, int64_t* sums) {
    state_->fm_stretch_sums(frames, count, sums);
    state_->ssg_stretch_sums(frames, count, sums);
}

// Only the last FM sample and SSG tick of the run are computed in full: the frames after
// the run hold their values.
void Ym2608::skip(uint32_t n) {
    State& s = *state_;
    const uint32_t fm_samples = clocks_within(n, s.fm_countdown, s.clock_division.fm_frames);
    if (fm_samples > 0) {
        s.fast_forward_then_clock_fm(fm_samples - 1);
    }
    const uint32_t ssg_ticks = clocks_within(n, s.ssg_countdown, s.clock_division.ssg_frames);
    if (ssg_ticks > 0) {
        s.psg.fast_forward(ssg_ticks - 1);
        s.ssg_out = s.scaled_ssg(s.psg.tick());
    }
}

Ym2608::Snapshot::Snapshot() = default;
Ym2608::Snapshot::~Snapshot() = default;
Ym2608::Snapshot::Snapshot(Snapshot&&) noexcept = default;
Ym2608::Snapshot& Ym2608::Snapshot::operator=(Snapshot&&) noexcept = default;

// The state holds references to the owner, so it is copied by construction in place.
void Ym2608::save(Snapshot& to) const {
    static_assert(std::is_nothrow_copy_constructible_v<State>);
    if (!to.state_) {
        to.state_ = std::make_unique<State>(*state_);
        return;
    }
    std::destroy_at(to.state_.get());
    std::construct_at(to.state_.get(), *state_);
}

void Ym2608::restore(const Snapshot& from) {
    if (!from.state_) return;
    std::destroy_at(state_.get());
    std::construct_at(state_.get(), *from.state_);
}

size_t Ym2608::state_size() {
    return sizeof(State);
}

void Ym2608::set_fm_gain(int32_t gain) {
    state_->fm_gain = gain;
}
void Ym2608::set_ssg_gain(int32_t gain) {
    state_->ssg_gain = gain;
}
void Ym2608::clock_once() {
    state_->clock_fm();
}

}  // namespace opna
