// A 4-operator FM note: phases, envelopes and LFOs of its own, built from a voice
// record when the key starts. Integer fixed-point synthesis on the shared tables.
#pragma once

#include <array>
#include <cstdint>

#include "fmsynth/fm_envelope.h"
#include "fmsynth/fm_tables.h"
#include "fmsynth/fm_voice.h"
#include "fmsynth/note.h"

namespace fmsynth {

struct FmOperator {
    uint32_t phase = 0;  // one waveform cycle is 2^27
    uint32_t increment = 0;
    FmEnvelope envelope;
    double multiple = 1.0;  // ML, or 0.5 for ML 0
    double detune = 0.0;    // Hz, signed
    int32_t am_depth = 0;
    int32_t am_base = 0;
};

// Phase increment per sample of an oscillator at `frequency` Hz (0 while the rate is 0).
uint32_t phase_increment(double frequency, double sample_rate);

class fm_note final : public note {
  public:
    // `voice` must pass is_valid_voice (the voice bank checks every record it stores);
    // note_number is taken into 0..127, velocity is 1..127.
    fm_note(const FmVoice& voice, int32_t note_number, int32_t velocity, int32_t pan, int32_t group,
            double pitch_factor);

    bool synthesize(double* buffer, int32_t frames, double sample_rate, double left,
                    double right) override;
    void release(int32_t velocity) override;
    void cut() override;
    void set_pitch_factor(double factor) override;
    void set_tremolo(int32_t depth, double rate) override;
    void set_vibrato(double semitones, double rate) override;
    void set_damper(int32_t value) override;
    void set_sostenuto(int32_t value) override;
    void set_freeze(int32_t value) override;

    // Whether an operator that reaches the output is still sounding.
    bool has_sounding_carrier() const;

    // synthesize() in parts, for a mixer that renders many notes at once: prepare() for the
    // rate, generate() the note's output samples (before gains), and add them with
    // accumulate_samples() at the gains output_gains() gives for the channel's gains.
    struct Gains {
        double left, right;
    };
    Gains output_gains(double left, double right) const;
    void prepare(double sample_rate);
    void generate(int32_t* out, int32_t frames);
    // One output sample the exact way, envelope step by envelope step.
    int32_t exact_sample();
    // Moves the note on by `frames` samples without computing its output: afterwards it
    // generates exactly what it would have after generate() (note_skip.cpp). Call prepare()
    // first.
    void skip(int32_t frames);
    // skip() for many notes at once, the feedback of several followed side by side.
    static void skip_together(fm_note* const* notes, int count, int32_t frames);

    // Notes that can be generated together in a NoteGroup: the same key, which is
    // ALG * 2 + (AMS in use) with ALG 2 taken as ALG 1 (their operators differ only in
    // where operator 1's output goes), or -1 while the note has vibrato or tremolo.
    int32_t group_key() const;
    fm_note* as_fm_note() override { return this; }

    // Read-only views for tests and diagnostics.
    const FmOperator& op(int index) const { return ops_[index]; }
    int32_t feedback_shift() const { return feedback_shift_; }
    int32_t last_feedback() const { return feedback_; }
    double sample_rate() const { return sample_rate_; }

  private:
    template <int Alg, bool Ams>
    void generate_block(int32_t* out, int32_t frames);
    template <int Alg, bool Ams>
    void generate_exact(int32_t* out, int32_t frames);
    template <int Alg, bool Ams, bool Vibrato, bool Tremolo>
    void generate_steady(int32_t* out, int32_t frames, const FmEnvelope::Run (&runs)[4]);
    template <int Alg, bool Ams>
    int32_t next_sample();
    // One sample of one operator: its phase steps, then its output for `input`.
    template <bool Ams>
    int32_t operator_output(FmOperator& op, int32_t input, int32_t lfo);
    // One sample of the vibrato: every operator's phase takes the pitch it gives.
    void step_vibrato();
    // One sample of the amplitude LFO; returns its value for operator_output.
    int32_t next_lfo();
    template <bool Ams, bool Vibrato>
    void skip_feedback_chain(int32_t frames);
    void skip_vibrato(int32_t frames);
    void skip_unfed(int32_t frames, bool chained);
    // Operator 1 of up to four notes that feed it back, all with or all without the LFO.
    static void skip_chains(fm_note* const* notes, int count, int32_t frames);
    // Without feedback operator 1's input is (2 * out >> 31) / 16, always 0: its last
    // output is never heard, and a skip leaves it as it was.
    bool has_feedback() const { return feedback_shift_ < 31; }
    // Whether operator 1's output feeds back and can still change.
    bool feeds_back() const { return has_feedback() && !ops_[0].envelope.is_finished(); }

    void setup_sample_rate(double rate);
    friend struct NoteLanes;
    friend class NoteGroup;
    void update_operator_increments();
    void apply_pedals();

    const FmTables& tables_;
    std::array<FmOperator, 4> ops_;
    uint32_t lfo_phase_ = 0, lfo_increment_ = 0;
    uint32_t vibrato_phase_ = 0, vibrato_increment_ = 0;
    uint32_t tremolo_phase_ = 0, tremolo_increment_ = 0;
    int32_t algorithm_ = 0;
    int32_t feedback_shift_ = 31;
    double note_frequency_ = 0.0;
    double pitch_factor_ = 1.0;
    double lfo_frequency_ = 0.0;
    bool ams_enabled_ = false;
    int32_t tremolo_depth_ = 0;
    double tremolo_frequency_ = 1.0;
    int32_t vibrato_depth_ = 0;  // 1/64 semitone
    double vibrato_frequency_ = 1.0;
    double sample_rate_ = 0.0;
    int32_t feedback_ = 0;  // last output of operator 1
    int32_t damper_value_ = 0;
    int32_t sostenuto_value_ = 0;
    int32_t gain_ = 1;
};

// Adds output samples (every stride-th of samples) times the gains into an interleaved
// stereo buffer, sample by sample in order.
void accumulate_samples(double* buffer, const int32_t* samples, int32_t stride, int32_t frames,
                        fm_note::Gains gains);
// The same for `count` notes, each value getting the notes' products in the notes' order.
// The code notes are generated and mixed with: plain C++ one note at a time, or vector code
// that takes many notes and frames at once, with AVX2 alone or with the AVX-512 registers
// too. Every kernel gives the same samples.
enum class NoteKernel { Plain, Avx2, Avx512 };
// The fastest kernel this processor runs.
NoteKernel best_note_kernel();
void accumulate_notes(NoteKernel kernel, double* buffer, const int32_t* const* samples,
                      const int32_t* strides, const fm_note::Gains* gains, int count,
                      int32_t frames);

// The steps of one sample, shared by rendering and by skipping (note_skip.cpp), which must
// leave a note exactly where rendering would.
template <bool Ams>
inline int32_t fm_note::operator_output(FmOperator& op, int32_t input, int32_t lfo) {
    op.phase += op.increment;
    const int32_t index = (input / 16 + static_cast<int32_t>(op.phase >> 15)) & (kSineSize - 1);
    const int64_t w = tables_.sine[index];
    const int64_t shaped = (w * op.envelope.step(tables_)) >> 15;
    if constexpr (Ams) {
        return static_cast<int32_t>(((lfo * op.am_depth + op.am_base) * shaped) >> 15);
    } else {
        return static_cast<int32_t>(shaped);
    }
}

inline void fm_note::step_vibrato() {
    vibrato_phase_ += vibrato_increment_;
    const int32_t v =
        (tables_.sine[(vibrato_phase_ >> 15) & (kSineSize - 1)] * vibrato_depth_) >> 15;
    const int64_t c = tables_.pitch[8192 + v];
    for (FmOperator& op : ops_) {
        op.phase += static_cast<uint32_t>((c * static_cast<int64_t>(op.increment)) >> 16);
    }
}

inline int32_t fm_note::next_lfo() {
    lfo_phase_ += lfo_increment_;
    return tables_.sine[(lfo_phase_ >> 15) & (kSineSize - 1)] >> 7;
}

}  // namespace fmsynth
