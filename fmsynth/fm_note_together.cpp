// Eight FM notes of one algorithm generated together, one note in each lane of 8-lane
// 32-bit integer vectors (AVX2, chosen at run time). Every lane does the arithmetic of
// fm_note::generate_steady in the same order; the values stay within 32 bits because the
// amplitudes do (see can_go_in_lanes). Samples in which any note's envelope changes state
// take the exact way, note by note.
#include <immintrin.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "fmsynth/fm_note.h"

namespace fmsynth {

#define QZ_VECTOR_CODE __attribute__((target("avx2")))

namespace {

constexpr int kLanes = fm_note::kMostTogether;
// A level whose amplitude is 0: the extra entry at the end of the wide amplitude table.
constexpr uint32_t kSilentLevel = 4097u << 16;

struct WideTables {
    alignas(32) int32_t sine[kSineSize];
    // The sine in the low 16 bits only, for 16-bit multiply-adds with amplitudes (which are
    // below 2^15, so the high halves multiply to nothing).
    alignas(32) int32_t sine_low[kSineSize];
    alignas(32) int32_t amplitude[4098];
};

const WideTables& wide_tables() {
    static const WideTables tables = [] {
        WideTables w{};
        const FmTables& t = fm_tables();
        for (int i = 0; i < kSineSize; ++i) {
            w.sine[i] = t.sine[i];
            w.sine_low[i] = static_cast<uint16_t>(t.sine[i]);
        }
        for (int i = 0; i < 4097; ++i) w.amplitude[i] = t.power[i];
        w.amplitude[4097] = 0;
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

struct NoteLanes {
    alignas(32) uint32_t phase[4][kLanes], increment[4][kLanes], level[4][kLanes], step[4][kLanes];
    alignas(32) int32_t linear[4][kLanes], am_depth[4][kLanes], am_base[4][kLanes];
    alignas(32) int32_t feedback[kLanes], shift[kLanes];
    alignas(32) uint32_t lfo_phase[kLanes], lfo_increment[kLanes];

    // Lanes marked in `skip` (or beyond count) are left empty: silent, their notes untouched.
    // Returns whether any lane attacks.
    bool load(fm_note* const* notes, int count, const FmEnvelope::Run (&runs)[kLanes][4],
              const bool* skip) {
        bool attack = false;
        for (int j = 0; j < kLanes; ++j) {
            for (int k = 0; k < 4; ++k) {
                phase[k][j] = increment[k][j] = step[k][j] = 0;
                level[k][j] = kSilentLevel;
                linear[k][j] = am_depth[k][j] = am_base[k][j] = 0;
            }
            feedback[j] = 0;
            shift[j] = 31;
            lfo_phase[j] = lfo_increment[j] = 0;
            if (j >= count || skip[j]) continue;
            const fm_note& n = *notes[j];
            for (int k = 0; k < 4; ++k) {
                const FmOperator& op = n.ops_[k];
                const FmEnvelope::Run& run = runs[j][k];
                phase[k][j] = op.phase;
                increment[k][j] = op.increment;
                if (!run.silent) level[k][j] = op.envelope.level;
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
            lfo_increment[j] = n.lfo_increment_;
        }
        return attack;
    }

    void store(fm_note* const* notes, int count, const FmEnvelope::Run (&runs)[kLanes][4],
               const bool* skip) const {
        for (int j = 0; j < count; ++j) {
            if (skip[j]) continue;
            fm_note& n = *notes[j];
            for (int k = 0; k < 4; ++k) {
                n.ops_[k].phase = phase[k][j];
                if (!runs[j][k].silent) n.ops_[k].envelope.level = level[k][j];
            }
            n.feedback_ = feedback[j];
            n.lfo_phase_ = lfo_phase[j];
        }
    }
};

namespace {

QZ_VECTOR_CODE inline __m256i load(const void* p) {
    return _mm256_load_si256(static_cast<const __m256i*>(p));
}
QZ_VECTOR_CODE inline void store(void* p, __m256i v) {
    _mm256_store_si256(static_cast<__m256i*>(p), v);
}

// x / 16, rounding toward zero as integer division does.
QZ_VECTOR_CODE inline __m256i divide_by_16(__m256i x) {
    const __m256i bias = _mm256_and_si256(_mm256_srai_epi32(x, 31), _mm256_set1_epi32(15));
    return _mm256_srai_epi32(_mm256_add_epi32(x, bias), 4);
}

// What a lane run carries from sample to sample; the rest stays in the NoteLanes record
// and is read from there (kept out of registers, which are few).
struct Carried {
    __m256i phase[4], level[4];
    __m256i feedback, lfo_phase;
};

// One sample of every lane: the operators' arithmetic, with the lanes' fixed values read
// from their record.
template <bool Ams, bool Attack>
struct LaneSample {
    Carried& c;
    const NoteLanes& lanes;
    const WideTables& t;
    __m256i lfo;

    QZ_VECTOR_CODE __m256i op(int k, __m256i input) {
        const __m256i mask = _mm256_set1_epi32(kSineSize - 1);
        c.phase[k] = _mm256_add_epi32(c.phase[k], load(lanes.increment[k]));
        const __m256i index = _mm256_and_si256(
            _mm256_add_epi32(divide_by_16(input), _mm256_srli_epi32(c.phase[k], 15)), mask);
        const __m256i w = _mm256_i32gather_epi32(t.sine_low, index, 4);
        c.level[k] = _mm256_add_epi32(c.level[k], load(lanes.step[k]));
        __m256i e = _mm256_i32gather_epi32(t.amplitude, _mm256_srli_epi32(c.level[k], 16), 4);
        if constexpr (Attack) e = _mm256_blendv_epi8(e, c.level[k], load(lanes.linear[k]));
        const __m256i shaped = _mm256_srai_epi32(_mm256_madd_epi16(w, e), 15);
        if constexpr (Ams) {
            const __m256i factor = _mm256_add_epi32(
                _mm256_mullo_epi32(lfo, load(lanes.am_depth[k])), load(lanes.am_base[k]));
            return _mm256_srai_epi32(_mm256_mullo_epi32(factor, shaped), 15);
        } else {
            return shaped;
        }
    }
};

template <int Alg, bool Ams, bool Attack>
QZ_VECTOR_CODE inline __m256i next_samples(Carried& c, const NoteLanes& lanes,
                                           const WideTables& t) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i fb =
        _mm256_srav_epi32(_mm256_add_epi32(c.feedback, c.feedback), load(lanes.shift));
    __m256i lfo = zero;
    if constexpr (Ams) {
        c.lfo_phase = _mm256_add_epi32(c.lfo_phase, load(lanes.lfo_increment));
        const __m256i index =
            _mm256_and_si256(_mm256_srli_epi32(c.lfo_phase, 15), _mm256_set1_epi32(kSineSize - 1));
        lfo = _mm256_srai_epi32(_mm256_i32gather_epi32(t.sine, index, 4), 7);
    }
    LaneSample<Ams, Attack> s{c, lanes, t, lfo};
    const __m256i o1 = s.op(0, fb);
    c.feedback = o1;
    if constexpr (Alg == 0) {
        return s.op(3, s.op(2, s.op(1, o1)));
    } else if constexpr (Alg == 1) {
        const __m256i o2 = s.op(1, zero);
        return s.op(3, s.op(2, _mm256_add_epi32(o1, o2)));
    } else if constexpr (Alg == 2) {
        const __m256i o3 = s.op(2, s.op(1, zero));
        return s.op(3, _mm256_add_epi32(o1, o3));
    } else if constexpr (Alg == 3) {
        const __m256i o2 = s.op(1, o1);
        const __m256i o3 = s.op(2, zero);
        return s.op(3, _mm256_add_epi32(o2, o3));
    } else if constexpr (Alg == 4) {
        const __m256i o2 = s.op(1, o1);
        const __m256i o3 = s.op(2, zero);
        return _mm256_add_epi32(o2, s.op(3, o3));
    } else if constexpr (Alg == 5) {
        const __m256i o2 = s.op(1, o1);
        const __m256i o3 = s.op(2, o1);
        return _mm256_add_epi32(_mm256_add_epi32(o2, o3), s.op(3, o1));
    } else if constexpr (Alg == 6) {
        const __m256i o2 = s.op(1, o1);
        const __m256i o3 = s.op(2, zero);
        return _mm256_add_epi32(_mm256_add_epi32(o2, o3), s.op(3, zero));
    } else {
        const __m256i o2 = s.op(1, zero);
        const __m256i o3 = s.op(2, zero);
        return _mm256_add_epi32(_mm256_add_epi32(_mm256_add_epi32(o1, o2), o3), s.op(3, zero));
    }
}

// Runs the lanes for `frames` samples; out gets rows of eight samples, one per lane.
template <int Alg, bool Ams, bool Attack>
QZ_VECTOR_CODE void run_lanes(NoteLanes& lanes, int32_t* out, int32_t frames) {
    const WideTables& t = wide_tables();
    Carried c;
    for (int k = 0; k < 4; ++k) {
        c.phase[k] = load(lanes.phase[k]);
        c.level[k] = load(lanes.level[k]);
    }
    c.feedback = load(lanes.feedback);
    c.lfo_phase = load(lanes.lfo_phase);
    for (int32_t i = 0; i < frames; ++i) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + static_cast<ptrdiff_t>(i) * kLanes),
                            next_samples<Alg, Ams, Attack>(c, lanes, t));
    }
    for (int k = 0; k < 4; ++k) {
        store(lanes.phase[k], c.phase[k]);
        store(lanes.level[k], c.level[k]);
    }
    store(lanes.feedback, c.feedback);
    store(lanes.lfo_phase, c.lfo_phase);
}

using LaneRunner = void (*)(NoteLanes&, int32_t*, int32_t);

template <bool Ams, bool Attack, size_t... Alg>
constexpr std::array<LaneRunner, 8> lane_runners(std::index_sequence<Alg...>) {
    return {&run_lanes<static_cast<int>(Alg), Ams, Attack>...};
}

// Eight frames at a time: the frames' lefts and rights are held in registers (lefts apart
// from rights) while every note's products are added to them, the notes in order, so each
// value sums exactly as note by note. The registers hold frames in the order 0 2 1 3, which
// is how the interleaved buffer comes apart and goes together again.
QZ_VECTOR_CODE void accumulate_notes_wide(double* buffer, const int32_t* const* samples,
                                          const int32_t* strides, const fm_note::Gains* gains,
                                          int count, int32_t frames) {
    const __m256i order = _mm256_setr_epi32(0, 2, 1, 3, 4, 6, 5, 7);
    int32_t i = 0;
    for (; i + 8 <= frames; i += 8) {
        double* b = buffer + 2 * i;
        const __m256d v0 = _mm256_loadu_pd(b), v1 = _mm256_loadu_pd(b + 4);
        const __m256d v2 = _mm256_loadu_pd(b + 8), v3 = _mm256_loadu_pd(b + 12);
        __m256d left0 = _mm256_unpacklo_pd(v0, v1), right0 = _mm256_unpackhi_pd(v0, v1);
        __m256d left1 = _mm256_unpacklo_pd(v2, v3), right1 = _mm256_unpackhi_pd(v2, v3);
        for (int j = 0; j < count; ++j) {
            const ptrdiff_t stride = strides[j];
            const int32_t* s = samples[j] + i * stride;
            __m256i eight;
            if (stride == 1) {
                eight = _mm256_permutevar8x32_epi32(
                    _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s)), order);
            } else {
                const __m256i index = _mm256_mullo_epi32(order, _mm256_set1_epi32(strides[j]));
                eight = _mm256_i32gather_epi32(s, index, 4);
            }
            const __m256d o0 = _mm256_cvtepi32_pd(_mm256_castsi256_si128(eight));
            const __m256d o1 = _mm256_cvtepi32_pd(_mm256_extracti128_si256(eight, 1));
            const __m256d gl = _mm256_broadcast_sd(&gains[j].left);
            const __m256d gr = _mm256_broadcast_sd(&gains[j].right);
            left0 = _mm256_add_pd(left0, _mm256_mul_pd(o0, gl));
            right0 = _mm256_add_pd(right0, _mm256_mul_pd(o0, gr));
            left1 = _mm256_add_pd(left1, _mm256_mul_pd(o1, gl));
            right1 = _mm256_add_pd(right1, _mm256_mul_pd(o1, gr));
        }
        _mm256_storeu_pd(b, _mm256_unpacklo_pd(left0, right0));
        _mm256_storeu_pd(b + 4, _mm256_unpackhi_pd(left0, right0));
        _mm256_storeu_pd(b + 8, _mm256_unpacklo_pd(left1, right1));
        _mm256_storeu_pd(b + 12, _mm256_unpackhi_pd(left1, right1));
    }
    for (int j = 0; j < count; ++j) {
        accumulate_samples(buffer + 2 * i, samples[j] + static_cast<ptrdiff_t>(i) * strides[j],
                           strides[j], frames - i, gains[j]);
    }
}

}  // namespace

void accumulate_notes(double* buffer, const int32_t* const* samples, const int32_t* strides,
                      const fm_note::Gains* gains, int count, int32_t frames) {
    if (fm_note::can_generate_together()) {
        accumulate_notes_wide(buffer, samples, strides, gains, count, frames);
        return;
    }
    for (int j = 0; j < count; ++j) {
        accumulate_samples(buffer, samples[j], strides[j], frames, gains[j]);
    }
}

int32_t fm_note::group_key() const {
    if (vibrato_depth_ != 0 || tremolo_depth_ != 0) return -1;
    return (algorithm_ & 7) * 2 + (ams_enabled_ ? 1 : 0);
}

bool fm_note::can_generate_together() {
    static const bool available = __builtin_cpu_supports("avx2");
    return available;
}

int fm_note::generate_together(fm_note* const* notes, int count, int32_t* out, int32_t frames) {
    // By amplitude modulation in use and attacking lanes present.
    static constexpr std::array<LaneRunner, 8> kRunners[2][2] = {
        {lane_runners<false, false>(std::make_index_sequence<8>{}),
         lane_runners<false, true>(std::make_index_sequence<8>{})},
        {lane_runners<true, false>(std::make_index_sequence<8>{}),
         lane_runners<true, true>(std::make_index_sequence<8>{})}};
    count = std::min(count, kLanes);
    if (count <= 0) return 0;
    const int width = kLanes;
    const int32_t key = notes[0]->group_key();
    const std::array<LaneRunner, 8>* runners = kRunners[key & 1];
    const FmTables& t = fm_tables();
    NoteLanes lanes;
    FmEnvelope::Run runs[kLanes][4];
    // Samples each lane can still take in the lanes before its envelopes must be looked at
    // again; only lanes that reach 0 are looked at.
    uint32_t remaining[kLanes];
    auto look_at = [&](int j, uint32_t left) {
        remaining[j] = left;
        for (int k = 0; k < 4; ++k) {
            const FmEnvelope& envelope = notes[j]->ops_[k].envelope;
            runs[j][k] = envelope.run_ahead(t, left);
            remaining[j] = std::min(remaining[j], samples_in_lanes(envelope, runs[j][k]));
        }
    };
    for (int j = 0; j < count; ++j) look_at(j, static_cast<uint32_t>(frames));
    bool exact[kLanes] = {};
    for (int32_t done = 0; done < frames;) {
        uint32_t steady = static_cast<uint32_t>(frames - done);
        bool all_exact = true;
        for (int j = 0; j < count; ++j) {
            exact[j] = remaining[j] == 0;
            steady = std::min(steady, remaining[j]);
            all_exact = all_exact && exact[j];
        }
        int32_t* rows = out + static_cast<ptrdiff_t>(done) * width;
        // A lane whose envelope changes state at this sample takes it the exact way; the
        // others take it in the lanes.
        const uint32_t n = std::max<uint32_t>(steady, 1);
        if (!all_exact) {
            const bool attack = lanes.load(notes, count, runs, exact);
            runners[attack][(key >> 1) & 7](lanes, rows, static_cast<int32_t>(n));
            lanes.store(notes, count, runs, exact);
        }
        done += static_cast<int32_t>(n);
        const auto left = static_cast<uint32_t>(frames - done);
        for (int j = 0; j < count; ++j) {
            if (exact[j]) {
                rows[j] = notes[j]->exact_sample();
            } else {
                remaining[j] -= n;
            }
            if (remaining[j] == 0 && left > 0) look_at(j, left);
        }
    }
    return width;
}

}  // namespace fmsynth
