// Up to sixteen FM notes of one group key (fm_note::group_key) generated together, one note
// in each lane of integer vectors, a window of frames at a time, so that a window's samples
// of every note stay in the first-level cache until they are mixed. The samples are
// exactly the ones fm_note::generate gives. Needs NoteKernel::Avx2 or better.
#pragma once

#include <cstdint>

#include "fmsynth/fm_envelope.h"
#include "fmsynth/fm_note.h"

namespace fmsynth {

// The lanes' state between runs of the vector code: lane j of every array is one note. (No
// alignment is asked for: groups live on the heap, which keeps only 16-byte alignment
// everywhere, and the vector code loads without it.)
struct NoteLanes {
    static constexpr int kLanes = 16;
    uint32_t phase[4][kLanes], increment[4][kLanes], level[4][kLanes], step[4][kLanes];
    int32_t linear[4][kLanes], am_depth[4][kLanes], am_base[4][kLanes];
    int32_t feedback[kLanes], shift[kLanes];
    uint32_t lfo_phase[kLanes], lfo_increment[kLanes];
    // -1 where operator 1 feeds operator 3 too (ALG 1) or operator 4 (ALG 2), else 0.
    int32_t feeds_third[kLanes], feeds_fourth[kLanes];

    // An empty lane: silent, nothing moves.
    void clear(int j);
    // Lane j takes note n for its envelopes' runs; returns whether an operator attacks.
    bool load(int j, const fm_note& n, const FmEnvelope::Run (&runs)[4]);
    // Gives lane j's state back to its note.
    void store(int j, fm_note& n, const FmEnvelope::Run (&runs)[4]) const;
};

class NoteGroup {
  public:
    static constexpr int kMostNotes = NoteLanes::kLanes;
    // Frames in one call of generate().
    static constexpr int32_t kWindow = 128;

    // Takes up to kMostNotes notes of one group key, or of one algorithm with and without
    // amplitude modulation, for `frames` samples in all, to be
    // generated with `kernel` (a vector one the processor runs). The notes belong to the
    // group until finish().
    void start(NoteKernel kernel, fm_note* const* notes, int count, int32_t frames);
    // The next `frames` (at most kWindow) samples of the j-th note to out[j].
    void generate(int32_t* const* out, int32_t frames);
    // Gives the notes their state back; they can be generated on their own again.
    void finish();

  private:
    void look_at(int j, uint32_t left);
    void run(int32_t* rows, uint32_t frames);

    NoteLanes lanes_;
    // The lanes' samples, a row of 8 or 16 for each frame.
    int32_t rows_[kWindow * kMostNotes];
    fm_note* notes_[kMostNotes];
    FmEnvelope::Run runs_[kMostNotes][4];
    // Samples each lane can still take in the lanes before its envelopes must be looked at
    // again; only lanes that reach 0 are looked at, and only they are loaded again.
    uint32_t remaining_[kMostNotes];
    bool attacking_[kMostNotes];
    bool in_lanes_[kMostNotes];
    int count_ = 0;
    int width_ = 8;
    int32_t left_ = 0;  // frames still to generate
    int algorithm_ = 0;  // of the lane code (ALG 1 and ALG 2 notes together: a code of its own)
    bool ams_ = false;
    bool wide_ = false;  // the AVX-512 code
};

}  // namespace fmsynth
