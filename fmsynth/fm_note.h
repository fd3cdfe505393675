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

    // Read-only views for tests and diagnostics.
    const FmOperator& op(int index) const { return ops_[index]; }
    int32_t feedback_shift() const { return feedback_shift_; }
    int32_t last_feedback() const { return feedback_; }
    double sample_rate() const { return sample_rate_; }

  private:
    template <int Alg, bool Ams>
    void render(double* buffer, int32_t frames, double gl, double gr);
    template <int Alg, bool Ams>
    void render_exact(double* buffer, int32_t frames, double gl, double gr);
    template <int Alg, bool Ams, bool Vibrato, bool Tremolo>
    void render_steady(double* buffer, int32_t frames, double gl, double gr,
                       const FmEnvelope::Run (&runs)[4]);
    template <int Alg, bool Ams>
    int32_t next_sample();
    template <bool Ams>
    int32_t operator_output(FmOperator& op, int32_t input, int32_t lfo);

    void setup_sample_rate(double rate);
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

}  // namespace fmsynth
