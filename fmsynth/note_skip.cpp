// Moving the synthesizer on where nothing is heard (a seek): every note's phases, envelopes,
// LFO and feedback end exactly where rendering would have left them, and notes end at the
// same moments, but no output sample is computed: only operator 1's where it feeds back.
//
// A phase moves by its increment every sample, so many samples are one multiplication
// (wrapping as the sum would). An envelope between state changes moves its level by a fixed
// step, so it moves a whole stretch at once. Vibrato changes the phase steps sample by
// sample, and operator 1 with feedback feeds its own last output back: only those are
// followed sample by sample, and only as far as they need.
#include <algorithm>

#include "fmsynth/fm_note.h"
#include "fmsynth/midi_synth.h"

namespace fmsynth {

void FmEnvelope::skip(const FmTables& t, uint32_t samples) {
    while (samples > 0) {
        const Run run = run_ahead(t, samples);
        if (run.silent) return;
        if (run.samples == 0) {
            step(t);
            --samples;
            continue;
        }
        // The level wraps as the sample-by-sample sums would.
        if (run.attack) {
            level += run.samples * static_cast<uint32_t>(attack_step);
        } else {
            level -= run.samples * run.fall;
        }
        samples -= run.samples;
    }
}

void fm_note::skip_vibrato(int32_t frames) {
    for (int32_t i = 0; i < frames; ++i) step_vibrato();
}

// Operator 1 sample by sample, as its feedback needs: its phase (with the vibrato), its
// envelope and the LFO; the other operators' phases take the vibrato's steps too.
template <bool Ams, bool Vibrato>
void fm_note::skip_feedback_chain(int32_t frames) {
    for (int32_t i = 0; i < frames; ++i) {
        if constexpr (Vibrato) step_vibrato();
        const int32_t fb = (2 * feedback_) >> feedback_shift_;
        int32_t lfo = 0;
        if constexpr (Ams) lfo = next_lfo();
        feedback_ = operator_output<Ams>(ops_[0], fb, lfo);
    }
}

void fm_note::skip(int32_t frames) {
    if (frames <= 0) return;
    const bool vibrato = vibrato_depth_ != 0;
    const bool chain = feeds_back();
    if (chain) {
        if (ams_enabled_) {
            vibrato ? skip_feedback_chain<true, true>(frames)
                    : skip_feedback_chain<true, false>(frames);
        } else {
            vibrato ? skip_feedback_chain<false, true>(frames)
                    : skip_feedback_chain<false, false>(frames);
        }
    } else {
        if (vibrato) skip_vibrato(frames);
        if (ams_enabled_) lfo_phase_ += static_cast<uint32_t>(frames) * lfo_increment_;
        // A finished operator 1 gives 0 at every sample.
        if (has_feedback()) feedback_ = 0;
    }
    skip_unfed(frames, chain);
}

// Everything but operator 1 where it fed back sample by sample, the vibrato and the LFO.
void fm_note::skip_unfed(int32_t frames, bool chained) {
    const auto n = static_cast<uint32_t>(frames);
    for (int k = chained ? 1 : 0; k < 4; ++k) {
        ops_[k].phase += n * ops_[k].increment;
        ops_[k].envelope.skip(tables_, n);
    }
    if (tremolo_depth_ != 0) tremolo_phase_ += n * tremolo_increment_;
}

namespace {

// Operator 1 of one note whose output feeds back, in locals, for skip_together.
struct FeedbackChain {
    FmEnvelope envelope;
    uint32_t phase = 0, increment = 0, lfo_phase = 0, lfo_increment = 0;
    int32_t feedback = 0, shift = 31, am_depth = 0, am_base = 0;
};
constexpr int kChains = 4;

// The chains side by side, sample by sample: each waits on its own last output, so the
// processor works on the others meanwhile. Unused chains are finished envelopes.
template <bool Ams>
void run_chains(FeedbackChain (&chains)[kChains], int32_t frames, const FmTables& t) {
    for (int32_t i = 0; i < frames; ++i) {
        for (FeedbackChain& c : chains) {
            const int32_t fb = (2 * c.feedback) >> c.shift;
            int32_t lfo = 0;
            if constexpr (Ams) {
                c.lfo_phase += c.lfo_increment;
                lfo = t.sine[(c.lfo_phase >> 15) & (kSineSize - 1)] >> 7;
            }
            c.phase += c.increment;
            const int32_t index = (fb / 16 + static_cast<int32_t>(c.phase >> 15)) & (kSineSize - 1);
            const int64_t w = t.sine[index];
            const int64_t shaped = (w * c.envelope.step(t)) >> 15;
            if constexpr (Ams) {
                c.feedback = static_cast<int32_t>(((lfo * c.am_depth + c.am_base) * shaped) >> 15);
            } else {
                c.feedback = static_cast<int32_t>(shaped);
            }
        }
    }
}

}  // namespace

void fm_note::skip_chains(fm_note* const* notes, int count, int32_t frames) {
    const bool ams = notes[0]->ams_enabled_;
    FeedbackChain chains[kChains];
    for (FeedbackChain& c : chains) c.envelope.state = EnvelopeState::Finished;
    for (int j = 0; j < count; ++j) {
        const fm_note& n = *notes[j];
        const FmOperator& op = n.ops_[0];
        chains[j] = {op.envelope, op.phase,          op.increment, n.lfo_phase_, n.lfo_increment_,
                     n.feedback_, n.feedback_shift_, op.am_depth,  op.am_base};
    }
    (ams ? run_chains<true> : run_chains<false>)(chains, frames, notes[0]->tables_);
    for (int j = 0; j < count; ++j) {
        fm_note& n = *notes[j];
        FmOperator& op = n.ops_[0];
        op.envelope = chains[j].envelope;
        op.phase = chains[j].phase;
        if (ams) n.lfo_phase_ = chains[j].lfo_phase;
        n.feedback_ = chains[j].feedback;
    }
}

void fm_note::skip_together(fm_note* const* notes, int count, int32_t frames) {
    if (frames <= 0) return;
    // Notes whose operator 1 feeds back (without vibrato), by the LFO's use.
    fm_note* fed[2][kChains];
    int fed_count[2] = {};
    auto flush = [&](int ams) {
        skip_chains(fed[ams], fed_count[ams], frames);
        for (int j = 0; j < fed_count[ams]; ++j) fed[ams][j]->skip_unfed(frames, true);
        fed_count[ams] = 0;
    };
    for (int j = 0; j < count; ++j) {
        fm_note* n = notes[j];
        if (!n->feeds_back() || n->vibrato_depth_ != 0) {
            n->skip(frames);
            continue;
        }
        const int ams = n->ams_enabled_ ? 1 : 0;
        fed[ams][fed_count[ams]++] = n;
        if (fed_count[ams] == kChains) flush(ams);
    }
    for (int ams = 0; ams < 2; ++ams) {
        if (fed_count[ams] > 0) flush(ams);
    }
}

void MidiSynth::skip(int32_t frames, double sample_rate) {
    if (frames <= 0) return;
    const int32_t master = master_volume_ * master_expression_ / 16384;
    int count = 0;
    for (MidiChannel& ch : channels_) ch.collect_notes(mix_, count, master, master_balance_);
    fm_note* fm[NoteMixer::kMaxEntries];
    int fm_count = 0;
    for (int j = 0; j < count; ++j) {
        MidiChannel::MixEntry& e = mix_[j];
        if (fm_note* n = e.voice->as_fm_note()) {
            n->prepare(sample_rate);
            fm[fm_count++] = n;
            continue;
        }
        // Notes of other kinds move on only by being rendered.
        constexpr int32_t kRun = 256;
        double scratch[2 * kRun];
        for (int32_t done = 0; done < frames;) {
            const int32_t n = std::min(kRun, frames - done);
            std::fill_n(scratch, 2 * n, 0.0);
            e.sounding = e.voice->synthesize(scratch, n, sample_rate, e.left, e.right);
            done += n;
        }
    }
    fm_note::skip_together(fm, fm_count, frames);
    // Notes that fell silent end now and give their slots back, as after rendering.
    for (int j = 0; j < count; ++j) {
        MidiChannel::MixEntry& e = mix_[j];
        if (fm_note* n = e.voice->as_fm_note()) e.sounding = n->has_sounding_carrier();
        if (!e.sounding) pool_.remove(e.slot);
    }
}

}  // namespace fmsynth
