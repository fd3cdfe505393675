#include "fmplayer/pcm_voice_wide.h"

#include <immintrin.h>

#include <algorithm>

namespace fmplayer {

namespace {

#define QZ_WIDE_CODE __attribute__((target("avx2")))

// Dividing by 32768 and multiplying by its reciprocal give the same double: both only
// change the exponent (the values never come near the subnormal range).
constexpr double kSampleScale = 1.0 / 32768.0;
// Frames whose positions are laid out before the voices are added.
constexpr uint32_t kWindow = 64;
constexpr int kMostVoices = 8;

// One voice's interpolated samples at four positions, not yet scaled to -1..1.
QZ_WIDE_CODE inline __m256d samples_at(__m256d position, const int16_t* data) {
    const __m128i k = _mm256_cvttpd_epi32(position);
    const __m256d f = _mm256_sub_pd(position, _mm256_cvtepi32_pd(k));
    // One 32-bit read at sample k brings sample k in its low half and k + 1 in its high.
    const __m128i pair = _mm_i32gather_epi32(reinterpret_cast<const int*>(data), k, 2);
    const __m256d here = _mm256_cvtepi32_pd(_mm_srai_epi32(_mm_slli_epi32(pair, 16), 16));
    const __m256d next = _mm256_cvtepi32_pd(_mm_srai_epi32(pair, 16));
    const __m256d one = _mm256_set1_pd(1.0);
    return _mm256_add_pd(_mm256_mul_pd(here, _mm256_sub_pd(one, f)), _mm256_mul_pd(next, f));
}

// Four frames' rows of four positions (one lane per voice) become four voices' positions
// over those frames.
QZ_WIDE_CODE inline void transpose(const double* r0, const double* r1, const double* r2,
                                   const double* r3, __m256d* out) {
    const __m256d a = _mm256_loadu_pd(r0), b = _mm256_loadu_pd(r1);
    const __m256d c = _mm256_loadu_pd(r2), d = _mm256_loadu_pd(r3);
    const __m256d t0 = _mm256_unpacklo_pd(a, b), t1 = _mm256_unpackhi_pd(a, b);
    const __m256d t2 = _mm256_unpacklo_pd(c, d), t3 = _mm256_unpackhi_pd(c, d);
    out[0] = _mm256_permute2f128_pd(t0, t2, 0x20);
    out[1] = _mm256_permute2f128_pd(t1, t3, 0x20);
    out[2] = _mm256_permute2f128_pd(t0, t2, 0x31);
    out[3] = _mm256_permute2f128_pd(t1, t3, 0x31);
}

// Adds `count` frames of N voices, frame i's positions at rows[i] (one lane per voice).
// The 1/32768 that scales a sample goes into its gains instead: scaling by a power of two
// commutes with rounding, so each product is the same double.
template <int N>
QZ_WIDE_CODE void add_voices(const double (*rows)[kMostVoices], uint32_t count,
                             const WideVoice* voices, double* buffer) {
    double left[kMostVoices], right[kMostVoices];
    for (int j = 0; j < N; ++j) {
        left[j] = voices[j].left_gain * kSampleScale;
        right[j] = voices[j].right_gain * kSampleScale;
    }
    uint32_t i = 0;
    for (; i + 4 <= count; i += 4) {
        // Frames in the order 0 2 1 3, the order the buffer's lefts and rights come apart in.
        __m256d position[kMostVoices];
        transpose(rows[i], rows[i + 2], rows[i + 1], rows[i + 3], position);
        if constexpr (N > 4) {
            transpose(rows[i] + 4, rows[i + 2] + 4, rows[i + 1] + 4, rows[i + 3] + 4, position + 4);
        }
        double* b = buffer + 2 * i;
        const __m256d first = _mm256_loadu_pd(b), second = _mm256_loadu_pd(b + 4);
        __m256d lefts = _mm256_unpacklo_pd(first, second);
        __m256d rights = _mm256_unpackhi_pd(first, second);
        // Unrolled, so that the sums stay in registers from voice to voice.
#pragma GCC unroll 8
        for (int j = 0; j < N; ++j) {
            const __m256d s = samples_at(position[j], voices[j].data);
            lefts = _mm256_add_pd(lefts, _mm256_mul_pd(s, _mm256_broadcast_sd(&left[j])));
            rights = _mm256_add_pd(rights, _mm256_mul_pd(s, _mm256_broadcast_sd(&right[j])));
        }
        _mm256_storeu_pd(b, _mm256_unpacklo_pd(lefts, rights));
        _mm256_storeu_pd(b + 4, _mm256_unpackhi_pd(lefts, rights));
    }
    for (; i < count; ++i) {
        for (int j = 0; j < N; ++j) {
            const double s = interpolated_sample(voices[j].data, rows[i][j]);
            buffer[2 * i] += s * left[j];
            buffer[2 * i + 1] += s * right[j];
        }
    }
}

template <int N>
QZ_WIDE_CODE uint32_t mix_wide(WideVoice* voices, double* buffer, uint32_t frames) {
    // Lanes past the last voice stand still inside a sample of their own. The stack arrays
    // are loaded and stored without asking for alignment: 64-bit Windows builds do not align
    // the stack past 16 bytes.
    double position[kMostVoices], step[kMostVoices], last[kMostVoices];
    for (int j = 0; j < kMostVoices; ++j) {
        position[j] = j < N ? voices[j].position : 0.0;
        step[j] = j < N ? voices[j].step : 0.0;
        last[j] = j < N ? voices[j].last : 1.0;
    }
    // Voices 0-3 and 4-7: two chains of sums, each taken frame by frame.
    __m256d p0 = _mm256_loadu_pd(position), p1 = _mm256_loadu_pd(position + 4);
    const __m256d s0 = _mm256_loadu_pd(step), s1 = _mm256_loadu_pd(step + 4);
    const __m256d end0 = _mm256_loadu_pd(last), end1 = _mm256_loadu_pd(last + 4);
    double rows[kWindow][kMostVoices];
    uint32_t done = 0;
    while (done < frames) {
        const uint32_t window = std::min(kWindow, frames - done);
        uint32_t laid = 0;
        for (; laid < window; ++laid) {
            const int inside = _mm256_movemask_pd(_mm256_cmp_pd(p0, end0, _CMP_LT_OQ)) &
                               _mm256_movemask_pd(_mm256_cmp_pd(p1, end1, _CMP_LT_OQ));
            if (inside != 0xF) break;
            _mm256_storeu_pd(rows[laid], p0);
            _mm256_storeu_pd(rows[laid] + 4, p1);
            p0 = _mm256_add_pd(p0, s0);
            p1 = _mm256_add_pd(p1, s1);
        }
        add_voices<N>(rows, laid, voices, buffer + 2 * done);
        done += laid;
        if (laid < window) break;
    }
    _mm256_storeu_pd(position, p0);
    _mm256_storeu_pd(position + 4, p1);
    for (int j = 0; j < N; ++j) voices[j].position = position[j];
    return done;
}

}  // namespace

bool wide_pcm_mixing_available() {
    static const bool available = __builtin_cpu_supports("avx2");
    return available;
}

uint32_t mix_voices_wide(WideVoice* voices, int count, double* buffer, uint32_t frames) {
    switch (count) {
        case 1:
            return mix_wide<1>(voices, buffer, frames);
        case 2:
            return mix_wide<2>(voices, buffer, frames);
        case 3:
            return mix_wide<3>(voices, buffer, frames);
        case 4:
            return mix_wide<4>(voices, buffer, frames);
        case 5:
            return mix_wide<5>(voices, buffer, frames);
        case 6:
            return mix_wide<6>(voices, buffer, frames);
        case 7:
            return mix_wide<7>(voices, buffer, frames);
        default:
            return mix_wide<8>(voices, buffer, frames);
    }
}

}  // namespace fmplayer
