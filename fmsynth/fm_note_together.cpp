// Up to sixteen FM notes of one algorithm (or of ALG 1 and ALG 2 mixed) generated together,
// one note in each lane of 8-lane 32-bit integer vectors (AVX2, and the AVX-512 registers
// where the processor has them, chosen at run time); with more than eight notes two
// vectors run side by side, so that the processor works on one while the other waits for
// its table look-ups (operator 1's feedback makes each sample wait for the last). Every
// lane does the arithmetic of fm_note::generate_steady in the same order; the values stay
// within 32 bits because the amplitudes do (see samples_in_lanes). A note whose envelope
// changes state takes that sample the exact way, on its own.
#include <immintrin.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "fmsynth/note_group.h"

namespace fmsynth {

#define QZ_VECTOR_CODE __attribute__((target("avx2")))

namespace {

constexpr int kLanes = NoteLanes::kLanes;
// The lane code's algorithms: ALG 0 to 7, and lanes of ALG 1 and ALG 2 side by side.
constexpr int kOneOrTwo = 8;
constexpr int kLaneAlgorithms = 9;
// A level whose amplitude is 0: the extra entry at the end of the wide amplitude table.
constexpr uint32_t kSilentLevel = 4097u << 16;

struct WideTables {
    alignas(32) int32_t sine[kSineSize];
    // The sine as 16-bit values, half the cache lines of 32-bit ones (the operators read it
    // all over, so its size decides how much of it stays in the first-level cache). A
    // 32-bit read at an entry brings the next entry in its high half, which the 16-bit
    // multiply-add with an amplitude (below 2^15, high half 0) multiplies to nothing; the
    // extra entry at the end keeps the last read inside the table.
    alignas(32) int16_t sine16[kSineSize + 2];
    alignas(32) int32_t amplitude[4098];
    // The amplitudes as 16-bit values, one entry later (the first is 0): a 32-bit read at
    // entry e brings the amplitude below e's in its low half and e's own in its high half.
    alignas(32) uint16_t amplitude_pairs[4099];
};

const WideTables& wide_tables() {
    static const WideTables tables = [] {
        WideTables w{};
        const FmTables& t = fm_tables();
        for (int i = 0; i < kSineSize; ++i) {
            w.sine[i] = t.sine[i];
            w.sine16[i] = t.sine[i];
        }
        for (int i = 0; i < 4097; ++i) w.amplitude[i] = t.power[i];
        w.amplitude[4097] = 0;
        for (int i = 0; i < 4098; ++i)
            w.amplitude_pairs[i + 1] = static_cast<uint16_t>(w.amplitude[i]);
        return w;
    }();
    return tables;
}

// Samples of a run a lane can take: as long as every amplitude stays within 15 bits, sine
// times amplitude, and that times the amplitude-modulation factor, fit in 32 bits. Only
// the last sample of an attack may overshoot; it is left to the exact way.
uint32_t samples_in_lanes(const FmEnvelope& envelope, const FmEnvelope::Run& run) {
    if (!run.attack) return run.samples;
    const uint32_t step = static_cast<uint32_t>(envelope.attack_step);
    if (step == 0 || envelope.level > 32767) return 0;
    return std::min(run.samples, (32767 - envelope.level) / step);
}

}  // namespace

void NoteLanes::clear(int j) {
    for (int k = 0; k < 4; ++k) {
        phase[k][j] = increment[k][j] = step[k][j] = 0;
        level[k][j] = kSilentLevel;
        linear[k][j] = am_depth[k][j] = am_base[k][j] = 0;
    }
    feedback[j] = 0;
    shift[j] = 31;
    lfo_phase[j] = lfo_increment[j] = 0;
    feeds_third[j] = feeds_fourth[j] = 0;
}

bool NoteLanes::load(int j, const fm_note& n, const FmEnvelope::Run (&runs)[4]) {
    bool attack = false;
    for (int k = 0; k < 4; ++k) {
        const FmOperator& op = n.ops_[k];
        const FmEnvelope::Run& run = runs[k];
        phase[k][j] = op.phase;
        increment[k][j] = op.increment;
        level[k][j] = run.silent ? kSilentLevel : op.envelope.level;
        step[k][j] = run.attack   ? static_cast<uint32_t>(op.envelope.attack_step)
                     : run.silent ? 0
                                  : 0u - run.fall;
        linear[k][j] = run.attack ? -1 : 0;
        attack = attack || run.attack;
        am_depth[k][j] = op.am_depth;
        am_base[k][j] = op.am_base;
    }
    feedback[j] = n.feedback_;
    shift[j] = n.feedback_shift_;
    lfo_phase[j] = n.lfo_phase_;
    // An unmodulated note in modulated lanes: its operators' modulation factor is 1 (depth
    // 0, base 2^15) whatever the LFO, and its LFO stands still, as it does on its own.
    lfo_increment[j] = n.ams_enabled_ ? n.lfo_increment_ : 0;
    feeds_third[j] = n.algorithm_ == 1 ? -1 : 0;
    feeds_fourth[j] = n.algorithm_ == 2 ? -1 : 0;
    return attack;
}

void NoteLanes::store(int j, fm_note& n, const FmEnvelope::Run (&runs)[4]) const {
    for (int k = 0; k < 4; ++k) {
        n.ops_[k].phase = phase[k][j];
        if (!runs[k].silent) n.ops_[k].envelope.level = level[k][j];
    }
    n.feedback_ = feedback[j];
    n.lfo_phase_ = lfo_phase[j];
}

namespace {

QZ_VECTOR_CODE inline __m256i load(const void* p) {
    return _mm256_loadu_si256(static_cast<const __m256i*>(p));
}
QZ_VECTOR_CODE inline void store(void* p, __m256i v) {
    _mm256_storeu_si256(static_cast<__m256i*>(p), v);
}

// x / 16, rounding toward zero as integer division does.
QZ_VECTOR_CODE inline __m256i divide_by_16(__m256i x) {
    // The magnitude divided, with x's sign (also right for -2^31, whose magnitude reads as
    // 2^31 unsigned).
    return _mm256_sign_epi32(_mm256_srli_epi32(_mm256_abs_epi32(x), 4), x);
}

// What a lane run carries from sample to sample; the rest stays in the NoteLanes record
// and is read from there (kept out of registers, which are few).
struct Carried {
    __m256i phase[4], level[4];
    __m256i feedback, lfo_phase;

    QZ_VECTOR_CODE void load(const NoteLanes& lanes, int base) {
        for (int k = 0; k < 4; ++k) {
            phase[k] = fmsynth::load(lanes.phase[k] + base);
            level[k] = fmsynth::load(lanes.level[k] + base);
        }
        feedback = fmsynth::load(lanes.feedback + base);
        lfo_phase = fmsynth::load(lanes.lfo_phase + base);
    }
    QZ_VECTOR_CODE void store(NoteLanes& lanes, int base) const {
        for (int k = 0; k < 4; ++k) {
            fmsynth::store(lanes.phase[k] + base, phase[k]);
            fmsynth::store(lanes.level[k] + base, level[k]);
        }
        fmsynth::store(lanes.feedback + base, feedback);
        fmsynth::store(lanes.lfo_phase + base, lfo_phase);
    }
};

// Operators a half's lanes need not compute over a whole run. A finished operator's output is
// 0 at every sample (its amplitude is 0), and so is the output of one that feeds only such
// operators as far as anything heard or fed back is concerned; both only move their phases
// and levels on, which skips their table look-ups. Operator 1 feeds itself back and is
// computed unless finished.
struct IdleOperators {
    bool idle[4];

    template <int Alg>
    QZ_VECTOR_CODE static IdleOperators of(const NoteLanes& lanes, int base) {
        // Per algorithm, the operators each one feeds (bit k for operator k + 1), and the ones
        // heard. Lanes of ALG 1 and ALG 2 together take what either feeds.
        constexpr int kFeeds[kLaneAlgorithms][4] = {{2, 4, 8, 0}, {4, 4, 8, 0}, {8, 4, 8, 0},
                                                    {2, 8, 8, 0}, {2, 0, 8, 0}, {14, 0, 0, 0},
                                                    {2, 0, 0, 0}, {0, 0, 0, 0}, {12, 4, 8, 0}};
        constexpr int kHeard[kLaneAlgorithms] = {8, 8, 8, 8, 10, 14, 14, 15, 8};
        const __m256i silent_level = _mm256_set1_epi32(static_cast<int32_t>(kSilentLevel));
        int needed = 0;
        IdleOperators o;
        for (int k = 3; k >= 0; --k) {
            const __m256i finished = _mm256_and_si256(
                _mm256_cmpeq_epi32(load(lanes.level[k] + base), silent_level),
                _mm256_cmpeq_epi32(load(lanes.step[k] + base), _mm256_setzero_si256()));
            const bool silent = _mm256_movemask_epi8(finished) == -1;
            const bool wanted =
                k == 0 || (kHeard[Alg] >> k & 1) != 0 || (kFeeds[Alg][k] & needed) != 0;
            o.idle[k] = silent || !wanted;
            if (!o.idle[k]) needed |= 1 << k;
        }
        return o;
    }
};

// Samples of a lane run taken together, for which the amplitudes are looked at ahead.
constexpr int32_t kAmplitudeStretch = 8;

// The amplitude-table entries an operator's lanes read over a stretch of samples. A falling
// level crosses an entry boundary only every so many samples; when no lane's level crosses
// more than one in the stretch, each lane reads only the entry at the stretch's first sample
// or the one at its last, so a sample picks between the two instead of reading the table
// (a table read costs the lanes far more than the pick). Faster falls (at 44.1 kHz, those
// that would fall through the whole table in about 0.16 to 0.65 seconds) cross up to
// three, and then a sample picks among the four entries from the first one down, which
// costs a few more steps but still no table read. Attacking lanes, whose amplitude is their
// level, read no entry at all.
struct StretchAmplitudes {
    enum Pick : uint8_t {
        kTable,  // every sample reads the table
        kTwo,    // first: the first entry's amplitude, last: the one below or the same
        kFour,   // first, last: the 16-bit amplitude pairs at the first entry and two below
    };
    __m256i first_index[4], first[4], last[4];
    Pick pick[4];

    // Every look-up left to the table.
    static StretchAmplitudes none() {
        StretchAmplitudes a;
        for (Pick& p : a.pick) p = kTable;
        return a;
    }

    template <bool Attack>
    QZ_VECTOR_CODE __attribute__((always_inline)) void look_ahead(const Carried& c,
                                                                  const NoteLanes& lanes,
                                                                  const WideTables& t,
                                                                  const IdleOperators& idle,
                                                                  int base, int32_t samples) {
        const __m256i zero = _mm256_setzero_si256();
        const int* pairs = reinterpret_cast<const int*>(t.amplitude_pairs);
        for (int k = 0; k < 4; ++k) {
            if (idle.idle[k]) continue;
            const __m256i step = load(lanes.step[k] + base);
            const __m256i first_level = _mm256_add_epi32(c.level[k], step);
            const __m256i last_level =
                _mm256_add_epi32(c.level[k], _mm256_mullo_epi32(step, _mm256_set1_epi32(samples)));
            const __m256i first_entry = _mm256_srli_epi32(first_level, 16);
            const __m256i last_entry = _mm256_srli_epi32(last_level, 16);
            // Entries crossed: 0 or 1 for the pick of two, up to 3 for the pick of four.
            const __m256i crossed = _mm256_sub_epi32(first_entry, last_entry);
            __m256i fits_two = _mm256_cmpeq_epi32(_mm256_srli_epi32(crossed, 1), zero);
            __m256i fits_four = _mm256_cmpeq_epi32(_mm256_srli_epi32(crossed, 2), zero);
            if constexpr (Attack) {
                const __m256i linear = load(lanes.linear[k] + base);
                fits_two = _mm256_or_si256(fits_two, linear);
                fits_four = _mm256_or_si256(fits_four, linear);
            }
            first_index[k] = first_entry;
            if (_mm256_movemask_epi8(fits_two) == -1) {
                // A lane that fits reads its last entry or the one below: one read brings both.
                pick[k] = kTwo;
                const __m256i pair = _mm256_i32gather_epi32(pairs, first_entry, 2);
                first[k] = _mm256_srli_epi32(pair, 16);
                last[k] = _mm256_blendv_epi8(_mm256_and_si256(pair, _mm256_set1_epi32(0xFFFF)),
                                             first[k], _mm256_cmpeq_epi32(last_entry, first_entry));
            } else if (_mm256_movemask_epi8(fits_four) == -1) {
                pick[k] = kFour;
                first[k] = _mm256_i32gather_epi32(pairs, first_entry, 2);
                // A lane whose first entry is below 2 never reads two below it (an attacking
                // lane reads nothing), so the read is only kept inside the table.
                const __m256i lower =
                    _mm256_max_epi32(_mm256_sub_epi32(first_entry, _mm256_set1_epi32(2)), zero);
                last[k] = _mm256_i32gather_epi32(pairs, lower, 2);
            } else {
                pick[k] = kTable;
            }
        }
    }
};

// One sample of every lane: the operators' arithmetic, with the lanes' fixed values read
// from their record.
template <bool Ams, bool Attack>
struct LaneSample {
    Carried& c;
    const NoteLanes& lanes;
    const WideTables& t;
    const StretchAmplitudes& a;
    const IdleOperators& idle;
    int base;  // the first lane
    __m256i lfo;

    QZ_VECTOR_CODE __attribute__((always_inline)) __m256i amplitude(int k, __m256i level) {
        const __m256i entry = _mm256_srli_epi32(level, 16);
        if (a.pick[k] == StretchAmplitudes::kTwo) {
            return _mm256_blendv_epi8(a.last[k], a.first[k],
                                      _mm256_cmpeq_epi32(entry, a.first_index[k]));
        }
        if (a.pick[k] == StretchAmplitudes::kFour) {
            // 16 bits per entry below the first: the wanted amplitude is shifted into the
            // high half of one of the two pairs, and the shift empties the other (a shift
            // of 32 or more, or of a negative count, leaves 0).
            const __m256i shift = _mm256_slli_epi32(_mm256_sub_epi32(a.first_index[k], entry), 4);
            const __m256i upper = _mm256_sllv_epi32(a.first[k], shift);
            const __m256i lower =
                _mm256_sllv_epi32(a.last[k], _mm256_sub_epi32(shift, _mm256_set1_epi32(32)));
            return _mm256_srli_epi32(_mm256_or_si256(upper, lower), 16);
        }
        return _mm256_i32gather_epi32(t.amplitude, entry, 4);
    }

    QZ_VECTOR_CODE __attribute__((always_inline)) __m256i op(int k, __m256i input) {
        const __m256i mask = _mm256_set1_epi32(kSineSize - 1);
        c.phase[k] = _mm256_add_epi32(c.phase[k], load(lanes.increment[k] + base));
        if (idle.idle[k]) {
            c.level[k] = _mm256_add_epi32(c.level[k], load(lanes.step[k] + base));
            return _mm256_setzero_si256();
        }
        const __m256i index = _mm256_and_si256(
            _mm256_add_epi32(divide_by_16(input), _mm256_srli_epi32(c.phase[k], 15)), mask);
        const __m256i w = _mm256_i32gather_epi32(reinterpret_cast<const int*>(t.sine16), index, 2);
        c.level[k] = _mm256_add_epi32(c.level[k], load(lanes.step[k] + base));
        __m256i e = amplitude(k, c.level[k]);
        if constexpr (Attack) e = _mm256_blendv_epi8(e, c.level[k], load(lanes.linear[k] + base));
        const __m256i shaped = _mm256_srai_epi32(_mm256_madd_epi16(w, e), 15);
        if constexpr (Ams) {
            const __m256i factor =
                _mm256_add_epi32(_mm256_mullo_epi32(lfo, load(lanes.am_depth[k] + base)),
                                 load(lanes.am_base[k] + base));
            return _mm256_srai_epi32(_mm256_mullo_epi32(factor, shaped), 15);
        } else {
            return shaped;
        }
    }
};

// A sample is computed in two stages, one sample apart: the first takes operator 1 and the
// operators that no other feeds, the second the operators fed by those, one sample later.
// The two stages of a loop pass work on different samples and so do not wait on each other,
// which halves the chain of table look-ups each sample waits through (the processor can
// only look so far ahead for work that does not wait). Each operator still takes its own
// samples in order, so every value is the same.
struct FirstStage {
    __m256i o1, b, c, d;  // operator 1 and the unfed operators of the algorithm
    __m256i lfo;          // the sample's amplitude-modulation value
};

template <int Alg, bool Ams, bool Attack>
QZ_VECTOR_CODE __attribute__((always_inline)) inline FirstStage first_stage(
    Carried& c, const NoteLanes& lanes, const WideTables& t, const StretchAmplitudes& a,
    const IdleOperators& idle, int base) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i fb =
        _mm256_srav_epi32(_mm256_add_epi32(c.feedback, c.feedback), load(lanes.shift + base));
    FirstStage h{};
    h.lfo = zero;
    if constexpr (Ams) {
        c.lfo_phase = _mm256_add_epi32(c.lfo_phase, load(lanes.lfo_increment + base));
        const __m256i index =
            _mm256_and_si256(_mm256_srli_epi32(c.lfo_phase, 15), _mm256_set1_epi32(kSineSize - 1));
        h.lfo = _mm256_srai_epi32(_mm256_i32gather_epi32(t.sine, index, 4), 7);
    }
    LaneSample<Ams, Attack> s{c, lanes, t, a, idle, base, h.lfo};
    h.o1 = s.op(0, fb);
    c.feedback = h.o1;
    if constexpr (Alg == 1 || Alg == 2 || Alg == 7 || Alg == kOneOrTwo) h.b = s.op(1, zero);
    if constexpr (Alg == 3 || Alg == 4 || Alg == 6 || Alg == 7) h.c = s.op(2, zero);
    if constexpr (Alg == 6 || Alg == 7) h.d = s.op(3, zero);
    return h;
}

template <int Alg, bool Ams, bool Attack>
QZ_VECTOR_CODE __attribute__((always_inline)) inline __m256i second_stage(
    Carried& c, const NoteLanes& lanes, const WideTables& t, const StretchAmplitudes& a,
    const IdleOperators& idle, int base, const FirstStage& h) {
    LaneSample<Ams, Attack> s{c, lanes, t, a, idle, base, h.lfo};
    const __m256i o1 = h.o1;
    if constexpr (Alg == 4) {
        const __m256i o2 = s.op(1, o1);
        return _mm256_add_epi32(o2, s.op(3, h.c));
    } else if constexpr (Alg == 5) {
        const __m256i o2 = s.op(1, o1);
        const __m256i o3 = s.op(2, o1);
        return _mm256_add_epi32(_mm256_add_epi32(o2, o3), s.op(3, o1));
    } else if constexpr (Alg == 6) {
        const __m256i o2 = s.op(1, o1);
        return _mm256_add_epi32(_mm256_add_epi32(o2, h.c), h.d);
    } else {
        static_assert(Alg == 7, "ALG 0 to ALG 3 take three stages");
        return _mm256_add_epi32(_mm256_add_epi32(_mm256_add_epi32(o1, h.b), h.c), h.d);
    }
}

// Where the second stage would chain table look-ups (one fed operator feeding another: ALG 0
// to ALG 3), it is cut in two, one sample apart again: the middle stage takes the first fed
// operator (operator 3 in ALG 1 and ALG 2, operator 2 in ALG 0 and ALG 3) and the last
// stage the rest, so that the chain of look-ups of one sample is cut short.
template <int Alg>
constexpr bool kThreeStages = Alg <= 3 || Alg == kOneOrTwo;

struct MiddleStage {
    __m256i o1, x, c;  // operator 1, the middle stage's output, operator 3 unfed (ALG 3)
    __m256i lfo;       // the sample's amplitude-modulation value
};

template <int Alg, bool Ams, bool Attack>
QZ_VECTOR_CODE __attribute__((always_inline)) inline MiddleStage middle_stage(
    Carried& c, const NoteLanes& lanes, const WideTables& t, const StretchAmplitudes& a,
    const IdleOperators& idle, int base, const FirstStage& h) {
    LaneSample<Ams, Attack> s{c, lanes, t, a, idle, base, h.lfo};
    __m256i x;
    if constexpr (Alg == 0 || Alg == 3) {
        x = s.op(1, h.o1);
    } else if constexpr (Alg == 1) {
        x = s.op(2, _mm256_add_epi32(h.o1, h.b));
    } else if constexpr (Alg == 2) {
        x = s.op(2, h.b);
    } else {
        // Operator 1's output joins operator 3's input in the ALG 1 lanes, operator 4's in
        // the ALG 2 lanes (last_stage), and adds 0 to the other.
        x = s.op(2, _mm256_add_epi32(h.b, _mm256_and_si256(h.o1, load(lanes.feeds_third + base))));
    }
    return {h.o1, x, h.c, h.lfo};
}

template <int Alg, bool Ams, bool Attack>
QZ_VECTOR_CODE __attribute__((always_inline)) inline __m256i last_stage(
    Carried& c, const NoteLanes& lanes, const WideTables& t, const StretchAmplitudes& a,
    const IdleOperators& idle, int base, const MiddleStage& m) {
    LaneSample<Ams, Attack> s{c, lanes, t, a, idle, base, m.lfo};
    if constexpr (Alg == 0) {
        return s.op(3, s.op(2, m.x));
    } else if constexpr (Alg == 1) {
        return s.op(3, m.x);
    } else if constexpr (Alg == 2) {
        return s.op(3, _mm256_add_epi32(m.o1, m.x));
    } else if constexpr (Alg == 3) {
        return s.op(3, _mm256_add_epi32(m.x, m.c));
    } else {
        // And operator 4's in the ALG 2 lanes.
        return s.op(3,
                    _mm256_add_epi32(m.x, _mm256_and_si256(m.o1, load(lanes.feeds_fourth + base))));
    }
}

// run_half with three stages: each pass of the loop takes the first stage of sample i, the
// middle one of sample i - 1 and the last one of sample i - 2.
template <int Alg, bool Ams, bool Attack>
QZ_VECTOR_CODE __attribute__((always_inline)) inline void run_half_in_three(NoteLanes& lanes,
                                                                            int base, int width,
                                                                            int32_t* out,
                                                                            int32_t frames) {
    const WideTables& t = wide_tables();
    Carried c;
    c.load(lanes, base);
    auto row = [=](int32_t i) {
        return reinterpret_cast<__m256i*>(out + static_cast<ptrdiff_t>(i) * width + base);
    };
    const StretchAmplitudes unread = StretchAmplitudes::none();
    const IdleOperators idle = IdleOperators::of<Alg>(lanes, base);
    FirstStage first = first_stage<Alg, Ams, Attack>(c, lanes, t, unread, idle, base);
    MiddleStage middle = middle_stage<Alg, Ams, Attack>(c, lanes, t, unread, idle, base, first);
    if (frames == 1) {
        _mm256_storeu_si256(row(0),
                            last_stage<Alg, Ams, Attack>(c, lanes, t, unread, idle, base, middle));
        c.store(lanes, base);
        return;
    }
    first = first_stage<Alg, Ams, Attack>(c, lanes, t, unread, idle, base);
    StretchAmplitudes amplitudes;
    for (int32_t i = 2; i < frames;) {
        const int32_t end = std::min(frames, i + kAmplitudeStretch);
        amplitudes.look_ahead<Attack>(c, lanes, t, idle, base, end - i);
        for (; i < end; ++i) {
            const FirstStage next_first =
                first_stage<Alg, Ams, Attack>(c, lanes, t, amplitudes, idle, base);
            const MiddleStage next_middle =
                middle_stage<Alg, Ams, Attack>(c, lanes, t, amplitudes, idle, base, first);
            _mm256_storeu_si256(row(i - 2), last_stage<Alg, Ams, Attack>(c, lanes, t, amplitudes,
                                                                         idle, base, middle));
            first = next_first;
            middle = next_middle;
        }
    }
    const MiddleStage final_middle =
        middle_stage<Alg, Ams, Attack>(c, lanes, t, unread, idle, base, first);
    _mm256_storeu_si256(row(frames - 2),
                        last_stage<Alg, Ams, Attack>(c, lanes, t, unread, idle, base, middle));
    _mm256_storeu_si256(row(frames - 1), last_stage<Alg, Ams, Attack>(c, lanes, t, unread, idle,
                                                                      base, final_middle));
    c.store(lanes, base);
}

// Runs the eight lanes from `base` for `frames` samples in two stages; their samples go to the
// rows of `width` values from out, at `base` in each.
template <int Alg, bool Ams, bool Attack>
QZ_VECTOR_CODE __attribute__((always_inline)) inline void run_half_in_two(NoteLanes& lanes,
                                                                          int base, int width,
                                                                          int32_t* out,
                                                                          int32_t frames) {
    const WideTables& t = wide_tables();
    Carried c;
    c.load(lanes, base);
    auto row = [=](int32_t i) {
        return reinterpret_cast<__m256i*>(out + static_cast<ptrdiff_t>(i) * width + base);
    };
    // The first sample's first stage and the last sample's second stage run alone, reading
    // the amplitude table as they go; in between, a stretch's look-ahead covers the same
    // samples of every operator, each stage having as many to take.
    const StretchAmplitudes unread = StretchAmplitudes::none();
    const IdleOperators idle = IdleOperators::of<Alg>(lanes, base);
    FirstStage held = first_stage<Alg, Ams, Attack>(c, lanes, t, unread, idle, base);
    StretchAmplitudes amplitudes;
    for (int32_t i = 1; i < frames;) {
        const int32_t end = std::min(frames, i + kAmplitudeStretch);
        amplitudes.look_ahead<Attack>(c, lanes, t, idle, base, end - i);
        for (; i < end; ++i) {
            const FirstStage next =
                first_stage<Alg, Ams, Attack>(c, lanes, t, amplitudes, idle, base);
            _mm256_storeu_si256(row(i - 1), second_stage<Alg, Ams, Attack>(c, lanes, t, amplitudes,
                                                                           idle, base, held));
            held = next;
        }
    }
    _mm256_storeu_si256(row(frames - 1),
                        second_stage<Alg, Ams, Attack>(c, lanes, t, unread, idle, base, held));
    c.store(lanes, base);
}

template <int Alg, bool Ams, bool Attack>
QZ_VECTOR_CODE __attribute__((always_inline)) inline void run_half(NoteLanes& lanes, int base,
                                                                   int width, int32_t* out,
                                                                   int32_t frames) {
    if constexpr (kThreeStages<Alg>) {
        run_half_in_three<Alg, Ams, Attack>(lanes, base, width, out, frames);
    } else {
        run_half_in_two<Alg, Ams, Attack>(lanes, base, width, out, frames);
    }
}

// Runs the first 8 * Halves lanes for `frames` samples; out gets rows of 8 * Halves samples,
// one per lane. The halves run one after the other: one half's state fills the registers,
// which are twice as many with AVX-512 (the same code, compiled for it).
template <int Alg, bool Ams, bool Attack, int Halves>
QZ_VECTOR_CODE void run_lanes(NoteLanes& lanes, int32_t* out, int32_t frames) {
    run_half<Alg, Ams, Attack>(lanes, 0, 8 * Halves, out, frames);
    if constexpr (Halves == 2) run_half<Alg, Ams, Attack>(lanes, 8, 16, out, frames);
}

template <int Alg, bool Ams, bool Attack, int Halves>
__attribute__((target("avx2,avx512f,avx512vl"))) void run_lanes_wide(NoteLanes& lanes, int32_t* out,
                                                                     int32_t frames) {
    run_half<Alg, Ams, Attack>(lanes, 0, 8 * Halves, out, frames);
    if constexpr (Halves == 2) run_half<Alg, Ams, Attack>(lanes, 8, 16, out, frames);
}

using LaneRunner = void (*)(NoteLanes&, int32_t*, int32_t);

// By algorithm (kOneOrTwo last), then one or two halves.
template <bool Wide, bool Ams, bool Attack, size_t... Alg>
constexpr std::array<std::array<LaneRunner, 2>, kLaneAlgorithms> lane_runners(
    std::index_sequence<Alg...>) {
    if constexpr (Wide) {
        return {{{&run_lanes_wide<static_cast<int>(Alg), Ams, Attack, 1>,
                  &run_lanes_wide<static_cast<int>(Alg), Ams, Attack, 2>}...}};
    } else {
        return {{{&run_lanes<static_cast<int>(Alg), Ams, Attack, 1>,
                  &run_lanes<static_cast<int>(Alg), Ams, Attack, 2>}...}};
    }
}

// Eight frames at a time: the frames' lefts and rights are held in registers (lefts apart
// from rights) while every note's products are added to them, the notes in order, so each
// value sums exactly as note by note. Unit: every stride is 1 (the mixer's notes), so each
// note's eight samples are two plain reads converted as they are loaded.
template <bool Unit>
QZ_VECTOR_CODE void accumulate_notes_wide(double* buffer, const int32_t* const* samples,
                                          const int32_t* strides, const fm_note::Gains* gains,
                                          int count, int32_t frames) {
    [[maybe_unused]] const __m256i frame = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    // Frames 0 2 1 3 to 0 1 2 3 and back.
    constexpr int kSwapMiddle = 0b11011000;
    int32_t i = 0;
    for (; i + 8 <= frames; i += 8) {
        double* b = buffer + 2 * i;
        const __m256d v0 = _mm256_loadu_pd(b), v1 = _mm256_loadu_pd(b + 4);
        const __m256d v2 = _mm256_loadu_pd(b + 8), v3 = _mm256_loadu_pd(b + 12);
        __m256d left0 = _mm256_permute4x64_pd(_mm256_unpacklo_pd(v0, v1), kSwapMiddle);
        __m256d right0 = _mm256_permute4x64_pd(_mm256_unpackhi_pd(v0, v1), kSwapMiddle);
        __m256d left1 = _mm256_permute4x64_pd(_mm256_unpacklo_pd(v2, v3), kSwapMiddle);
        __m256d right1 = _mm256_permute4x64_pd(_mm256_unpackhi_pd(v2, v3), kSwapMiddle);
        for (int j = 0; j < count; ++j) {
            __m256d o0, o1;
            if constexpr (Unit) {
                const int32_t* s = samples[j] + i;
                o0 = _mm256_cvtepi32_pd(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s)));
                o1 = _mm256_cvtepi32_pd(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 4)));
            } else {
                const ptrdiff_t stride = strides[j];
                const int32_t* s = samples[j] + i * stride;
                const __m256i eight =
                    stride == 1
                        ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s))
                        : _mm256_i32gather_epi32(
                              s, _mm256_mullo_epi32(frame, _mm256_set1_epi32(strides[j])), 4);
                o0 = _mm256_cvtepi32_pd(_mm256_castsi256_si128(eight));
                o1 = _mm256_cvtepi32_pd(_mm256_extracti128_si256(eight, 1));
            }
            const __m256d gl = _mm256_broadcast_sd(&gains[j].left);
            const __m256d gr = _mm256_broadcast_sd(&gains[j].right);
            left0 = _mm256_add_pd(left0, _mm256_mul_pd(o0, gl));
            right0 = _mm256_add_pd(right0, _mm256_mul_pd(o0, gr));
            left1 = _mm256_add_pd(left1, _mm256_mul_pd(o1, gl));
            right1 = _mm256_add_pd(right1, _mm256_mul_pd(o1, gr));
        }
        left0 = _mm256_permute4x64_pd(left0, kSwapMiddle);
        right0 = _mm256_permute4x64_pd(right0, kSwapMiddle);
        left1 = _mm256_permute4x64_pd(left1, kSwapMiddle);
        right1 = _mm256_permute4x64_pd(right1, kSwapMiddle);
        _mm256_storeu_pd(b, _mm256_unpacklo_pd(left0, right0));
        _mm256_storeu_pd(b + 4, _mm256_unpackhi_pd(left0, right0));
        _mm256_storeu_pd(b + 8, _mm256_unpacklo_pd(left1, right1));
        _mm256_storeu_pd(b + 12, _mm256_unpackhi_pd(left1, right1));
    }
    // The last frames one at a time, left and right together.
    for (; i < frames; ++i) {
        __m128d sum = _mm_loadu_pd(buffer + 2 * i);
        for (int j = 0; j < count; ++j) {
            const __m128d o = _mm_set1_pd(
                static_cast<double>(samples[j][static_cast<ptrdiff_t>(i) * strides[j]]));
            sum = _mm_add_pd(sum, _mm_mul_pd(o, _mm_set_pd(gains[j].right, gains[j].left)));
        }
        _mm_storeu_pd(buffer + 2 * i, sum);
    }
}

}  // namespace

NoteKernel best_note_kernel() {
    static const NoteKernel best =
        __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") ? NoteKernel::Avx512
        : __builtin_cpu_supports("avx2")                                        ? NoteKernel::Avx2
                                                                                : NoteKernel::Plain;
    return best;
}

void accumulate_notes(NoteKernel kernel, double* buffer, const int32_t* const* samples,
                      const int32_t* strides, const fm_note::Gains* gains, int count,
                      int32_t frames) {
    switch (kernel) {
        case NoteKernel::Avx2:
        case NoteKernel::Avx512:
            if (std::all_of(strides, strides + count, [](int32_t s) { return s == 1; })) {
                accumulate_notes_wide<true>(buffer, samples, strides, gains, count, frames);
            } else {
                accumulate_notes_wide<false>(buffer, samples, strides, gains, count, frames);
            }
            return;
        case NoteKernel::Plain:
            break;
    }
    for (int j = 0; j < count; ++j) {
        accumulate_samples(buffer, samples[j], strides[j], frames, gains[j]);
    }
}

int32_t fm_note::group_key() const {
    if (vibrato_depth_ != 0 || tremolo_depth_ != 0) return -1;
    const int32_t alg = algorithm_ & 7;
    return (alg == 2 ? 1 : alg) * 2 + (ams_enabled_ ? 1 : 0);
}

namespace {

// 8 x 8 values: row r of `in` (rows `in_stride` apart) becomes column r of the rows out[i]
// + offset; only the first `count` of those rows are written. Rows r and r + 4 are loaded
// into the two halves of one register, so each half transposes a 4 x 4 block. Every step is
// spelt out: left as loops over small arrays, the compiler kept the arrays on the stack.
QZ_VECTOR_CODE __attribute__((always_inline)) inline void transpose_eight(
    const int32_t* in, ptrdiff_t in_stride, int32_t* const* out, ptrdiff_t offset, int count) {
    auto rows = [&](int row, int part) QZ_VECTOR_CODE {
        const int32_t* p = in + row * in_stride + 4 * part;
        return _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 4 * in_stride)), 1);
    };
    auto put = [&](int i, __m256i column) QZ_VECTOR_CODE {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out[i] + offset), column);
    };
    for (int part = 0; part < 2 && 4 * part < count; ++part) {
        const __m256i t0 = rows(0, part), t1 = rows(1, part);
        const __m256i t2 = rows(2, part), t3 = rows(3, part);
        const __m256i a0 = _mm256_unpacklo_epi32(t0, t1);
        const __m256i a1 = _mm256_unpackhi_epi32(t0, t1);
        const __m256i a2 = _mm256_unpacklo_epi32(t2, t3);
        const __m256i a3 = _mm256_unpackhi_epi32(t2, t3);
        const int first = 4 * part;
        put(first, _mm256_unpacklo_epi64(a0, a2));
        if (first + 1 < count) put(first + 1, _mm256_unpackhi_epi64(a0, a2));
        if (first + 2 < count) put(first + 2, _mm256_unpacklo_epi64(a1, a3));
        if (first + 3 < count) put(first + 3, _mm256_unpackhi_epi64(a1, a3));
    }
}

// Rows of `width` lanes for `frames` frames become the first `count` lanes' samples, lane j
// at out[j].
QZ_VECTOR_CODE void rows_to_notes(const int32_t* rows, int width, int count, int32_t frames,
                                  int32_t* const* out) {
    int32_t i = 0;
    for (; i + 8 <= frames; i += 8) {
        for (int base = 0; base < count; base += 8) {
            transpose_eight(rows + static_cast<ptrdiff_t>(i) * width + base, width, out + base, i,
                            std::min(8, count - base));
        }
    }
    for (; i < frames; ++i) {
        for (int j = 0; j < count; ++j) out[j][i] = rows[i * width + j];
    }
}

}  // namespace

void NoteGroup::start(NoteKernel kernel, fm_note* const* notes, int count, int32_t frames) {
    wide_ = kernel == NoteKernel::Avx512;
    count_ = std::clamp(count, 0, kMostNotes);
    width_ = count_ > kLanes / 2 ? kLanes : kLanes / 2;
    left_ = frames;
    ams_ = false;
    for (int j = 0; j < count_; ++j) ams_ = ams_ || notes[j]->ams_enabled_;
    algorithm_ = count_ > 0 ? notes[0]->algorithm_ & 7 : 0;
    for (int j = 1; j < count_; ++j) {
        if ((notes[j]->algorithm_ & 7) != algorithm_) algorithm_ = kOneOrTwo;
    }
    for (int j = 0; j < width_; ++j) lanes_.clear(j);
    for (int j = 0; j < count_; ++j) {
        notes_[j] = notes[j];
        in_lanes_[j] = true;
        look_at(j, static_cast<uint32_t>(frames));
    }
}

void NoteGroup::look_at(int j, uint32_t left) {
    const FmTables& t = fm_tables();
    remaining_[j] = left;
    for (int k = 0; k < 4; ++k) {
        const FmEnvelope& envelope = notes_[j]->ops_[k].envelope;
        runs_[j][k] = envelope.run_ahead(t, left);
        remaining_[j] = std::min(remaining_[j], samples_in_lanes(envelope, runs_[j][k]));
    }
    attacking_[j] = lanes_.load(j, *notes_[j], runs_[j]);
}

void NoteGroup::run(int32_t* rows, uint32_t frames) {
    using Runners = std::array<std::array<LaneRunner, 2>, kLaneAlgorithms>;
    constexpr auto kAll = std::make_index_sequence<kLaneAlgorithms>{};
    // By the AVX-512 code, amplitude modulation in use and attacking lanes present.
    static constexpr Runners kRunners[2][2][2] = {
        {{lane_runners<false, false, false>(kAll), lane_runners<false, false, true>(kAll)},
         {lane_runners<false, true, false>(kAll), lane_runners<false, true, true>(kAll)}},
        {{lane_runners<true, false, false>(kAll), lane_runners<true, false, true>(kAll)},
         {lane_runners<true, true, false>(kAll), lane_runners<true, true, true>(kAll)}}};
    bool attack = false;
    for (int j = 0; j < count_; ++j) attack = attack || attacking_[j];
    kRunners[wide_][ams_][attack][algorithm_][width_ / 8 - 1](lanes_, rows,
                                                              static_cast<int32_t>(frames));
}

void NoteGroup::generate(int32_t* const* out, int32_t frames) {
    int32_t* const rows = rows_;
    frames = std::min({frames, kWindow, left_});
    for (int32_t done = 0; done < frames;) {
        uint32_t steady = static_cast<uint32_t>(frames - done);
        for (int j = 0; j < count_; ++j) steady = std::min(steady, remaining_[j]);
        int32_t* row = rows + static_cast<ptrdiff_t>(done) * width_;
        if (steady > 0) {
            run(row, steady);
            for (int j = 0; j < count_; ++j) remaining_[j] -= steady;
            done += static_cast<int32_t>(steady);
            continue;
        }
        // Lanes whose envelopes change state at this sample leave the lanes for it and take
        // it the exact way; the others take it in the lanes.
        bool any_in_lanes = false;
        for (int j = 0; j < count_; ++j) {
            in_lanes_[j] = remaining_[j] > 0;
            any_in_lanes = any_in_lanes || in_lanes_[j];
            if (in_lanes_[j]) continue;
            lanes_.store(j, *notes_[j], runs_[j]);
            lanes_.clear(j);
            attacking_[j] = false;
        }
        if (any_in_lanes) run(row, 1);
        done += 1;
        const auto left = static_cast<uint32_t>(left_ - done);
        for (int j = 0; j < count_; ++j) {
            if (in_lanes_[j]) {
                remaining_[j] -= 1;
                continue;
            }
            row[j] = notes_[j]->exact_sample();
            if (left > 0) {
                look_at(j, left);
                in_lanes_[j] = true;
            }
        }
    }
    left_ -= frames;
    rows_to_notes(rows, width_, count_, frames, out);
}

void NoteGroup::finish() {
    for (int j = 0; j < count_; ++j) {
        if (in_lanes_[j]) lanes_.store(j, *notes_[j], runs_[j]);
    }
    count_ = 0;
}

}  // namespace fmsynth
