/*
 * Renders one note of a four-operator FM voice and adds it to a stereo buffer of doubles.
 * synthesize brings the increments to the sample rate, has generate make integer samples in
 * blocks, and mixes them in with the gains for each side. generate picks the code for the voice's
 * algorithm; generate_block then asks the envelopes how long they stay in their states and chooses
 * between a fast loop and single steps. Both ways work on the same phases, levels and feedback, so
 * either can take over from the other at any sample. The setters for pitch, tremolo, vibrato and
 * pedals act from the next sample on.
 */
#include "fmsynth/fm_note.h"

#include <algorithm>
#include <cmath>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace fmsynth {
namespace {

// One turn of a sine in phase units; shifted right by 15 it is 4096 table positions.
constexpr double kPhaseCycle = 134217728.0;         // 2^27
constexpr double kOutputScale = 1.0 / 536870912.0;  // 2^-29
// Fewer samples than this are rendered envelope step by envelope step.
constexpr int32_t kShortestSteadyRun = 16;
// Vibrato deeper than the pitch table reaches would read outside it.
constexpr int32_t kMaxVibratoDepth = 8191;

}  // namespace

// Phase units per sample: 440 Hz at 44100 gives 1339133, about 41 table positions. A frequency of
// 0 makes the period infinite and a sample rate of 0 makes it 0 or NaN; all of these give 0, a
// phase that stands still.
uint32_t phase_increment(double frequency, double sample_rate) {
    double period = sample_rate / frequency;
    if (period == 0 || !std::isfinite(period)) return 0;
    double increment = std::trunc(kPhaseCycle / period);
    if (!std::isfinite(increment)) return 0;
    // Out-of-range frequencies wrap like the phase accumulator itself.
    constexpr double kLimit = 1099511627776.0;  // 2^40
    // Keeps the value inside int64_t, where the first cast is defined; the second takes it modulo
    // 2^32. A negative frequency thus becomes a large increment that runs the phase backwards.
    increment = std::clamp(increment, -kLimit, kLimit);
    return static_cast<uint32_t>(static_cast<int64_t>(increment));
}

fm_note::fm_note(const FmVoice& voice, int32_t note_number, int32_t velocity, int32_t pan,
                 int32_t group, double pitch_factor)
    : note(group, pan), tables_(fm_tables()) {
    // The note number is an index into the key scaling and detune tables, so it is limited before
    // anything is looked up.
    const int32_t n = std::clamp(note_number, 0, 127);
    for (int i = 0; i < 4; ++i) {
        const FmOperatorParams& p = voice.ops[i];
        FmOperator& op = ops_[i];
        op.envelope.configure(p, n);
        op.multiple = p.ml == 0 ? 0.5 : p.ml;
        // Values from 4 up are the negative detunes: a dt of 6 takes the entry of 2 with its sign
        // turned.
        op.detune = p.dt < 4 ? tables_.detune[p.dt][n] : -tables_.detune[p.dt - 4][n];
        op.am_depth = tables_.ams_depth[p.ams] >> 1;
        // Chosen so that modulation only lowers the output. With a depth of 32 the base is 24576;
        // an lfo of -256 makes the factor 16384, which is one half after the shift by 15, and an
        // lfo near 256 brings it close to 32768, which is one. A depth of 0 gives exactly 32768
        // and leaves the operator unchanged.
        op.am_base = (128 - op.am_depth) << 8;
    }
    algorithm_ = voice.alg;
    feedback_shift_ = tables_.feedback_shift[voice.fb];
    note_frequency_ = 440.0 * std::pow(2.0, (n - 69) / 12.0);
    pitch_factor_ = pitch_factor;
    lfo_frequency_ = tables_.lfo_frequency[voice.lfo];
    // One operator with a nonzero ams is enough to send the whole note through the code with the
    // LFO.
    ams_enabled_ = voice.ops[0].ams + voice.ops[1].ams + voice.ops[2].ams + voice.ops[3].ams != 0;
    // From 1 to 128 for velocities 0 to 127, so that output_gains can divide by 128: the top
    // velocity gives a factor of 1 and velocity 0 is still not silent.
    gain_ = velocity + 1;
}

void fm_note::setup_sample_rate(double rate) {
    sample_rate_ = rate;
    lfo_increment_ = phase_increment(lfo_frequency_, rate);
    vibrato_increment_ = phase_increment(vibrato_frequency_, rate);
    tremolo_increment_ = phase_increment(tremolo_frequency_, rate);
    update_operator_increments();
}

void fm_note::update_operator_increments() {
    const double base = note_frequency_ * pitch_factor_;
    for (FmOperator& op : ops_) {
        // The detune is added in Hz before the multiple, so it grows with the multiple.
        op.increment = phase_increment((base + op.detune) * op.multiple, sample_rate_);
        // compute_steps divides by this rate, so 0 is replaced; phase_increment copes with 0
        // itself.
        op.envelope.sample_rate = sample_rate_ == 0 ? 1.0 : sample_rate_;
        op.envelope.compute_steps();
    }
}

// Makes one sample and moves the state on by one. Vibrato comes before the operators because it
// shifts the phases they read, and operator 0 runs first because its output feeds others and its
// own next sample. Each algorithm runs each operator once. The wiring is repeated in
// generate_steady, and has_sounding_carrier lists the operators that reach the output, so a change
// to one has to be made in all three.
template <int Alg, bool Ams>
inline int32_t fm_note::next_sample() {
    if (vibrato_depth_ != 0) step_vibrato();
    // Operator 0 is modulated by its own previous output: a shift of 1 passes it whole, a shift of
    // 2 halves it.
    const int32_t fb = (2 * feedback_) >> feedback_shift_;
    int32_t lfo = 0;
    if constexpr (Ams) lfo = next_lfo();
    auto op = [&](int k, int32_t input) { return operator_output<Ams>(ops_[k], input, lfo); };

    const int32_t o1 = op(0, fb);
    feedback_ = o1;
    int64_t out = 0;
    if constexpr (Alg == 0) {
        out = op(3, op(2, op(1, o1)));
    } else if constexpr (Alg == 1) {
        int32_t o2 = op(1, 0);
        out = op(3, op(2, o1 + o2));
    } else if constexpr (Alg == 2) {
        int32_t o3 = op(2, op(1, 0));
        out = op(3, o1 + o3);
    } else if constexpr (Alg == 3) {
        int32_t o2 = op(1, o1);
        int32_t o3 = op(2, 0);
        out = op(3, o2 + o3);
    } else if constexpr (Alg == 4) {
        int32_t o2 = op(1, o1);
        int32_t o3 = op(2, 0);
        // Where several operators reach the output they are added in 64 bits, so the sum cannot
        // overflow before the tremolo scales it.
        out = int64_t{o2} + op(3, o3);
    } else if constexpr (Alg == 5) {
        int32_t o2 = op(1, o1);
        int32_t o3 = op(2, o1);
        out = int64_t{o2} + o3 + op(3, o1);
    } else if constexpr (Alg == 6) {
        int32_t o2 = op(1, o1);
        int32_t o3 = op(2, 0);
        out = int64_t{o2} + o3 + op(3, 0);
    } else {
        int32_t o2 = op(1, 0);
        int32_t o3 = op(2, 0);
        out = int64_t{o1} + o2 + o3 + op(3, 0);
    }

    if (tremolo_depth_ != 0) {
        tremolo_phase_ += tremolo_increment_;
        int64_t s = tables_.sine[(tremolo_phase_ >> 15) & (kSineSize - 1)];
        // Tremolo only lowers the output, by a factor out of 4096. With a depth of 64 and s at 0,
        // 32768 * 64 >> 11 is 1024, which leaves 3072 or three quarters; s at -32768 leaves the
        // full output.
        out = (out * (4096 - (((s + 32768) * tremolo_depth_) >> 11))) >> 12;
    }
    return static_cast<int32_t>(out);
}

template <int Alg, bool Ams>
void fm_note::generate_exact(int32_t* out, int32_t frames) {
    for (int32_t i = 0; i < frames; ++i) out[i] = next_sample<Alg, Ams>();
}

// The envelopes decide how the block is cut: while none of them attacks or changes state,
// each only moves its level by a fixed step, and the samples are made by generate_steady
// without looking at any envelope state. The other samples take the exact way, one
// envelope step at a time; both give the very same numbers.
template <int Alg, bool Ams>
void fm_note::generate_block(int32_t* out, int32_t frames) {
    using Steady = void (fm_note::*)(int32_t*, int32_t, const FmEnvelope::Run(&)[4]);
    // Ordered by vibrato * 2 + tremolo, the index computed below.
    static constexpr Steady kSteady[4] = {
        &fm_note::generate_steady<Alg, Ams, false, false>,
        &fm_note::generate_steady<Alg, Ams, false, true>,
        &fm_note::generate_steady<Alg, Ams, true, false>,
        &fm_note::generate_steady<Alg, Ams, true, true>,
    };
    // Too few samples to be worth looking ahead (the FM player asks for one at a time).
    if (frames < kShortestSteadyRun) {
        generate_exact<Alg, Ams>(out, frames);
        return;
    }
    for (int32_t done = 0; done < frames;) {
        const auto left = static_cast<uint32_t>(frames - done);
        FmEnvelope::Run runs[4];
        uint32_t steady = left;
        // At least 1, so that the loop gets on even when an envelope is about to change state.
        // Runs of 0, 40, 100 and 200 give a steady of 0 and an exact of 1: that one sample makes
        // the change, and then all four envelopes are asked again.
        uint32_t exact = left;
        bool readable = true;
        for (int k = 0; k < 4; ++k) {
            const FmEnvelope& envelope = ops_[k].envelope;
            runs[k] = envelope.run_ahead(tables_, left);
            // The steady loop reads the amplitude table at every level, attacking ones too.
            readable = readable &&
                       (!runs[k].attack || uint64_t{static_cast<uint32_t>(envelope.peak)} +
                                                   static_cast<uint32_t>(envelope.attack_step) <
                                               kFullLevel);
            steady = std::min(steady, runs[k].samples);
            exact = std::min(exact, std::max<uint32_t>(runs[k].samples, 1));
        }
        // If only the table limit stands in the way, exact equals steady and the whole stretch is
        // made step by step.
        if (readable && steady > 0) {
            const Steady run = kSteady[(vibrato_depth_ != 0) * 2 + (tremolo_depth_ != 0)];
            (this->*run)(out + done, static_cast<int32_t>(steady), runs);
            done += static_cast<int32_t>(steady);
        } else {
            generate_exact<Alg, Ams>(out + done, static_cast<int32_t>(exact));
            done += static_cast<int32_t>(exact);
        }
    }
}

// next_sample() for samples in which no envelope changes state: the same arithmetic in the
// same order, with phases and levels kept in locals.
template <int Alg, bool Ams, bool Vibrato, bool Tremolo>
void fm_note::generate_steady(int32_t* samples, int32_t frames, const FmEnvelope::Run (&runs)[4]) {
    const FmTables& t = tables_;
    // An attacking level rises and is itself the amplitude; the others fall (wrapping
    // arithmetic: adding the negated step) and are looked up.
    uint32_t phase[4], increment[4], level[4], step[4];
    bool linear[4];
    const uint16_t* amplitude[4];
    int32_t am_depth[4], am_base[4];
    for (int k = 0; k < 4; ++k) {
        const FmOperator& op = ops_[k];
        phase[k] = op.phase;
        increment[k] = op.increment;
        // A finished operator reads entry 0 of the silence table throughout. Its real level is
        // left alone in the envelope.
        level[k] = runs[k].silent ? 0 : op.envelope.level;
        linear[k] = runs[k].attack;
        step[k] = runs[k].attack   ? static_cast<uint32_t>(op.envelope.attack_step)
                  : runs[k].silent ? 0
                                   : 0u - runs[k].fall;
        amplitude[k] = runs[k].silent ? t.silence.data() : t.power.data();
        am_depth[k] = op.am_depth;
        am_base[k] = op.am_base;
    }
    int32_t feedback = feedback_;
    const int32_t feedback_shift = feedback_shift_;
    uint32_t lfo_phase = lfo_phase_, vibrato_phase = vibrato_phase_, tremolo_phase = tremolo_phase_;
    const int32_t vibrato_depth = vibrato_depth_, tremolo_depth = tremolo_depth_;

    for (int32_t i = 0; i < frames; ++i) {
        if constexpr (Vibrato) {
            // v stays within -8191 and 8191 because set_vibrato limits the depth, so the index
            // stays between 1 and 16383.
            vibrato_phase += vibrato_increment_;
            int32_t v = (t.sine[(vibrato_phase >> 15) & (kSineSize - 1)] * vibrato_depth) >> 15;
            int64_t c = t.pitch[8192 + v];
            for (int k = 0; k < 4; ++k) {
                // This comes on top of the normal increment added in op below: a c of 0 leaves the
                // pitch alone and 32768 adds half the increment again.
                phase[k] += static_cast<uint32_t>((c * static_cast<int64_t>(increment[k])) >> 16);
            }
        }
        const int32_t fb = (2 * feedback) >> feedback_shift;
        int32_t lfo = 0;
        if constexpr (Ams) {
            lfo_phase += lfo_increment_;
            lfo = t.sine[(lfo_phase >> 15) & (kSineSize - 1)] >> 7;
        }
        auto op = [&](int k, int32_t input) {
            // Phase and level move before they are read, as in step(), which returns the amplitude
            // after its step. The phase wraps at 2^32, exactly 32 turns of 2^27, so wrapping makes
            // no jump in the wave.
            phase[k] += increment[k];
            // An input of 16 shifts the wave by one table position. The division rounds towards
            // zero, so a feedback of -1, left when a small negative value is shifted far right,
            // has no effect. The mask also brings negative sums back into the table.
            const int32_t index =
                (input / 16 + static_cast<int32_t>(phase[k] >> 15)) & (kSineSize - 1);
            const int64_t w = t.sine[index];
            level[k] += step[k];
            // Read for attacking operators too, where the result is dropped; generate_block lets
            // them in here only if their level stays within the table.
            const uint32_t looked_up = amplitude[k][level[k] >> 16];
            const int64_t e = linear[k] ? level[k] : looked_up;
            // The amplitude is a fraction of 32768: a wave of 32767 at 16384 gives 16383.
            const int64_t shaped = (w * e) >> 15;
            if constexpr (Ams) {
                return static_cast<int32_t>(((lfo * am_depth[k] + am_base[k]) * shaped) >> 15);
            } else {
                return static_cast<int32_t>(shaped);
            }
        };

        // Has to run before the others: they take o1 as input, and the next sample takes it as
        // feedback.
        const int32_t o1 = op(0, fb);
        feedback = o1;
        int64_t out = 0;
        if constexpr (Alg == 0) {
            out = op(3, op(2, op(1, o1)));
        } else if constexpr (Alg == 1) {
            int32_t o2 = op(1, 0);
            out = op(3, op(2, o1 + o2));
        } else if constexpr (Alg == 2) {
            int32_t o3 = op(2, op(1, 0));
            out = op(3, o1 + o3);
        } else if constexpr (Alg == 3) {
            int32_t o2 = op(1, o1);
            int32_t o3 = op(2, 0);
            out = op(3, o2 + o3);
        } else if constexpr (Alg == 4) {
            int32_t o2 = op(1, o1);
            int32_t o3 = op(2, 0);
            out = int64_t{o2} + op(3, o3);
        } else if constexpr (Alg == 5) {
            int32_t o2 = op(1, o1);
            int32_t o3 = op(2, o1);
            out = int64_t{o2} + o3 + op(3, o1);
        } else if constexpr (Alg == 6) {
            int32_t o2 = op(1, o1);
            int32_t o3 = op(2, 0);
            out = int64_t{o2} + o3 + op(3, 0);
        } else {
            int32_t o2 = op(1, 0);
            int32_t o3 = op(2, 0);
            out = int64_t{o1} + o2 + o3 + op(3, 0);
        }

        if constexpr (Tremolo) {
            tremolo_phase += tremolo_increment_;
            int64_t s = t.sine[(tremolo_phase >> 15) & (kSineSize - 1)];
            out = (out * (4096 - (((s + 32768) * tremolo_depth) >> 11))) >> 12;
        }
        samples[i] = static_cast<int32_t>(out);
    }

    // Hands everything back so that single steps or another run can go on from here. The envelope
    // states need no update, since the run ended before any of them would change.
    for (int k = 0; k < 4; ++k) {
        ops_[k].phase = phase[k];
        if (!runs[k].silent) ops_[k].envelope.level = level[k];
    }
    feedback_ = feedback;
    lfo_phase_ = lfo_phase;
    vibrato_phase_ = vibrato_phase;
    tremolo_phase_ = tremolo_phase;
}

// Algorithm and amplitude modulation are template arguments, so they are chosen once a call and
// not for each sample. It does not set the sample rate; prepare has to come first.
void fm_note::generate(int32_t* out, int32_t frames) {
    using Generator = void (fm_note::*)(int32_t*, int32_t);
    static constexpr Generator kPlain[8] = {
        &fm_note::generate_block<0, false>, &fm_note::generate_block<1, false>,
        &fm_note::generate_block<2, false>, &fm_note::generate_block<3, false>,
        &fm_note::generate_block<4, false>, &fm_note::generate_block<5, false>,
        &fm_note::generate_block<6, false>, &fm_note::generate_block<7, false>};
    static constexpr Generator kModulated[8] = {
        &fm_note::generate_block<0, true>, &fm_note::generate_block<1, true>,
        &fm_note::generate_block<2, true>, &fm_note::generate_block<3, true>,
        &fm_note::generate_block<4, true>, &fm_note::generate_block<5, true>,
        &fm_note::generate_block<6, true>, &fm_note::generate_block<7, true>};
    (this->*(ams_enabled_ ? kModulated : kPlain)[algorithm_ & 7])(out, frames);
}

// One sample from the same state that generate uses, so calls to both can be mixed without
// changing the sound. It needs prepare first as well.
int32_t fm_note::exact_sample() {
    using Sample = int32_t (fm_note::*)();
    static constexpr Sample kPlain[8] = {
        &fm_note::next_sample<0, false>, &fm_note::next_sample<1, false>,
        &fm_note::next_sample<2, false>, &fm_note::next_sample<3, false>,
        &fm_note::next_sample<4, false>, &fm_note::next_sample<5, false>,
        &fm_note::next_sample<6, false>, &fm_note::next_sample<7, false>};
    static constexpr Sample kModulated[8] = {
        &fm_note::next_sample<0, true>, &fm_note::next_sample<1, true>,
        &fm_note::next_sample<2, true>, &fm_note::next_sample<3, true>,
        &fm_note::next_sample<4, true>, &fm_note::next_sample<5, true>,
        &fm_note::next_sample<6, true>, &fm_note::next_sample<7, true>};
    return (this->*(ams_enabled_ ? kModulated : kPlain)[algorithm_ & 7])();
}

// A velocity of 63 gives a gain_ of 64, which halves both sides.
fm_note::Gains fm_note::output_gains(double left, double right) const {
    return {gain_ * left / 128 * kOutputScale, gain_ * right / 128 * kOutputScale};
}

void fm_note::prepare(double sample_rate) {
    // Recomputing four operators and their envelopes is only needed when the rate differs; the
    // setters keep their own increments current in between.
    if (sample_rate != sample_rate_) setup_sample_rate(sample_rate);
}

namespace {

// Left and right together in one register pair: the same products and sums as one by one.
template <int32_t Stride>
void accumulate_with_stride(double* buffer, const int32_t* samples, int32_t frames,
                            fm_note::Gains gains) {
#if defined(__SSE2__)
    // The arguments run from high to low, so left lands in the low half, which matches the order
    // in the buffer.
    const __m128d g = _mm_set_pd(gains.right, gains.left);
    for (int32_t i = 0; i < frames; ++i) {
        const __m128d o = _mm_set1_pd(static_cast<double>(samples[i * Stride]));
        // The unaligned load and store put no demand on the buffer beyond that of a double.
        const __m128d sum = _mm_add_pd(_mm_loadu_pd(buffer + 2 * i), _mm_mul_pd(o, g));
        _mm_storeu_pd(buffer + 2 * i, sum);
    }
#else
    for (int32_t i = 0; i < frames; ++i) {
        const double o = samples[i * Stride];
        buffer[2 * i] += o * gains.left;
        buffer[2 * i + 1] += o * gains.right;
    }
#endif
}

}  // namespace

// Adds to what the buffer holds, so that notes can be mixed; the caller clears it. stride is the
// distance between two samples of this note, and the common distances get a loop with a constant
// one.
void accumulate_samples(double* buffer, const int32_t* samples, int32_t stride, int32_t frames,
                        fm_note::Gains gains) {
    if (stride == 16) {
        accumulate_with_stride<16>(buffer, samples, frames, gains);
    } else if (stride == 8) {
        accumulate_with_stride<8>(buffer, samples, frames, gains);
    } else if (stride == 1) {
        accumulate_with_stride<1>(buffer, samples, frames, gains);
    } else {
        for (int32_t i = 0; i < frames; ++i) {
            // The index is widened first, since i * stride could overflow 32 bits.
            const double o = samples[static_cast<ptrdiff_t>(i) * stride];
            buffer[2 * i] += o * gains.left;
            buffer[2 * i + 1] += o * gains.right;
        }
    }
}

bool fm_note::synthesize(double* buffer, int32_t frames, double sample_rate, double left,
                         double right) {
    const Gains gains = output_gains(left, right);
    prepare(sample_rate);
    // Without a buffer or frames no state moves on, but the sample rate is applied and the result
    // still tells whether the note sounds.
    if (buffer != nullptr && frames > 0) {
        int32_t samples[256];
        for (int32_t done = 0; done < frames;) {
            // Blocks bound the array on the stack: 600 frames are made as 256, 256 and 88.
            const int32_t n = std::min(frames - done, 256);
            generate(samples, n);
            accumulate_samples(buffer + 2 * done, samples, 1, n, gains);
            done += n;
        }
    }
    return has_sounding_carrier();
}

// Only operators that reach the output count. A modulator that is still running cannot be heard
// once these have finished, so the note can end before all four envelopes do.
bool fm_note::has_sounding_carrier() const {
    auto sounding = [&](int k) { return !ops_[k].envelope.is_finished(); };
    switch (algorithm_) {
        case 4:
            return sounding(1) || sounding(3);
        case 5:
        case 6:
            return sounding(1) || sounding(2) || sounding(3);
        case 7:
            return sounding(0) || sounding(1) || sounding(2) || sounding(3);
        default:
            return sounding(3);
    }
}

// The note goes on sounding through its release, so it has to be rendered until synthesize returns
// false.
void fm_note::release(int32_t /*velocity*/) {
    for (FmOperator& op : ops_) op.envelope.key_off();
}

// Fades at the fast step instead of stopping dead, so a few more samples may follow.
void fm_note::cut() {
    for (FmOperator& op : ops_) op.envelope.cut();
}

// The phases are kept, so the wave goes on without a jump at the new pitch.
void fm_note::set_pitch_factor(double factor) {
    pitch_factor_ = factor;
    update_operator_increments();
}

void fm_note::set_tremolo(int32_t depth, double rate) {
    // The limit keeps the factor in next_sample positive: at 127 the lowest is 33 out of 4096. A
    // depth of 0 skips tremolo and its phase stands still.
    tremolo_depth_ = std::clamp(depth, 0, 127);
    tremolo_frequency_ = rate;
    tremolo_increment_ = phase_increment(rate, sample_rate_);
}

void fm_note::set_vibrato(double semitones, double rate) {
    double depth =
        std::clamp(std::trunc(semitones * 64), double{-kMaxVibratoDepth}, double{kMaxVibratoDepth});
    // A depth counts 64 to the semitone: 0.5 gives 32, 200 is held at 8191, and less than 1/64 of
    // a semitone gives 0, which turns vibrato off. NaN passes through the clamp and is caught
    // here.
    vibrato_depth_ = std::isfinite(depth) ? static_cast<int32_t>(depth) : 0;
    vibrato_frequency_ = rate;
    vibrato_increment_ = phase_increment(rate, sample_rate_);
}

void fm_note::apply_pedals() {
    // Either pedal at 127 gives 1 whatever the other does, and together they never exceed it: both
    // at 64 give about 0.75.
    double p = 1 - (1 - sostenuto_value_ / 127.0) * (1 - damper_value_ / 127.0);
    for (FmOperator& op : ops_) op.envelope.set_damper_amount(p);
}

void fm_note::set_damper(int32_t value) {
    damper_value_ = std::clamp(value, 0, 127);
    apply_pedals();
}

void fm_note::set_sostenuto(int32_t value) {
    sostenuto_value_ = std::clamp(value, 0, 127);
    apply_pedals();
}

void fm_note::set_freeze(int32_t value) {
    // 127 gives exactly 1, which stops decay, sustain and release altogether.
    double h = std::clamp(value, 0, 127) / 127.0;
    for (FmOperator& op : ops_) op.envelope.set_freeze_amount(h);
}

}  // namespace fmsynth
