/*
 * Computes FM channel output sample by sample, with one compiled loop for each algorithm and one
 * for each pair of algorithms. A Voice copies the channel's phases, steps and feedback history,
 * runs the stretch on the copies and must be stored back at the end, or the next stretch would
 * start from old phases. Channels marked silent skip the loops, and their state is moved on
 * arithmetically to where the loops would have left it.
 */
#include "opna/fm_algorithms.h"

#include <array>
#include <utility>

namespace opna {
namespace {

// One turn of an operator is 20 bits of phase; the top 10 select one of 1024 table positions.
constexpr uint32_t kPhaseMask = 0xfffff;

// A channel's values for a stretch, copied out of the channel so that the loop keeps
// them in registers, and its output per sample by algorithm A: operator 1 feeds back on
// itself, and each algorithm connects the four operators its own way.
template <int A>
struct Voice {
    const uint16_t* phase_attenuation;
    const int16_t* output[4];  // the output table moved on by each operator's attenuation
    uint32_t phase[4];
    uint32_t step[4];
    int32_t h0, h1;
    uint32_t feedback_shift;
    int32_t feedback_mask;  // 0 without feedback

    Voice(const FmChannel& ch, const FmTables& t)
        : phase_attenuation(t.phase_attenuation),
          h0(ch.feedback_history[0]),
          h1(ch.feedback_history[1]),
          feedback_shift(ch.feedback ? 10u - ch.feedback : 0u),
          feedback_mask(ch.feedback ? -1 : 0) {
        for (int i = 0; i < 4; ++i) {
            // Moving the table pointer adds the envelope's attenuation to the phase's own in op(),
            // so one lookup applies both.
            output[i] = t.output + ch.attenuation[i];
            // A pinned phase stands one step from 0 at every sample: it starts there and
            // does not move.
            const bool pinned = (ch.pinned_phases >> i) & 1;
            phase[i] = pinned ? ch.op[i].phase_step & kPhaseMask : ch.op[i].phase;
            step[i] = pinned ? 0 : ch.op[i].phase_step;
        }
    }

    // Steps and attenuations are not written back, because the loop never changes them.
    void store(FmChannel& ch) const {
        for (int i = 0; i < 4; ++i) ch.op[i].phase = phase[i];
        ch.feedback_history[0] = h0;
        ch.feedback_history[1] = h1;
    }

    // Operator i at its phase (in 1/1024 turns) moved by the modulation.
    int32_t op(int i, int32_t modulation) const {
        // The mask wraps negative modulation around the turn: position 0 moved by -256 reads
        // position 768.
        const uint32_t at = ((phase[i] >> 10) + static_cast<uint32_t>(modulation)) & 0x3ff;
        return output[i][phase_attenuation[at]];
    }

    int32_t next() {
        // Phases move before the operators are read, so the first sample of a stretch is already
        // one step past the stored phase.
        for (int i = 0; i < 4; ++i) phase[i] = (phase[i] + step[i]) & kPhaseMask;
        // Operator 1 is modulated by the sum of its last two outputs, so it must be read before
        // the history shifts. With feedback 7 the shift is 3: outputs of 1000 and 600 move it by
        // 200 positions.
        const int32_t o1 = op(0, ((h0 + h1) >> feedback_shift) & feedback_mask);
        h1 = h0;
        h0 = o1;
        int32_t o2, o3, o4;
        // Operators 1, 2, 3 and 4 form one chain, and only the last is heard.
        if constexpr (A == 0) {
            o2 = op(1, o1 >> 1);
            o3 = op(2, o2 >> 1);
            return op(3, o3 >> 1) >> 1;
        } else if constexpr (A == 1) {
            // Operators 1 and 2 together modulate 3, which modulates 4.
            o2 = op(1, 0);
            o3 = op(2, (o1 + o2) >> 1);
            return op(3, o3 >> 1) >> 1;
        } else if constexpr (A == 2) {
            // Operator 2 modulates 3; the outputs of 1 and 3 together modulate 4.
            o2 = op(1, 0);
            o3 = op(2, o2 >> 1);
            return op(3, (o1 + o3) >> 1) >> 1;
        } else if constexpr (A == 3) {
            // Operator 1 modulates 2; the outputs of 2 and 3 together modulate 4.
            o2 = op(1, o1 >> 1);
            o3 = op(2, 0);
            return op(3, (o2 + o3) >> 1) >> 1;
        } else if constexpr (A == 4) {
            // Two separate pairs, 1 into 2 and 3 into 4. Each carrier is halved before the sum,
            // which rounds differently from halving the total: 3 and 5 give 1 + 2 = 3, not 4.
            o2 = op(1, o1 >> 1);
            o3 = op(2, 0);
            o4 = op(3, o3 >> 1);
            return (o2 >> 1) + (o4 >> 1);
        } else if constexpr (A == 5) {
            // Operator 1 modulates all three carriers.
            o2 = op(1, o1 >> 1);
            o3 = op(2, o1 >> 1);
            o4 = op(3, o1 >> 1);
            return (o2 >> 1) + (o3 >> 1) + (o4 >> 1);
        } else if constexpr (A == 6) {
            // Operator 1 modulates only 2; 3 and 4 sound unmodulated.
            o2 = op(1, o1 >> 1);
            o3 = op(2, 0);
            o4 = op(3, 0);
            return (o2 >> 1) + (o3 >> 1) + (o4 >> 1);
        } else {
            // All four operators are carriers, and operator 1 still feeds back on itself.
            o2 = op(1, 0);
            o3 = op(2, 0);
            o4 = op(3, 0);
            return (o1 >> 1) + (o2 >> 1) + (o3 >> 1) + (o4 >> 1);
        }
    }
};

template <int A>
void render_one(FmChannel& ch, const FmTables& t, uint32_t n, const ChannelMix& m) {
    Voice<A> v(ch, t);
    for (uint32_t i = 0; i < n; ++i) {
        const int32_t out = v.next();
        // A mask of -1 passes the sample and 0 drops it without a branch. A channel panned to
        // neither side still runs, which keeps its phases and feedback moving.
        m.left[i] += out & m.to_left;
        m.right[i] += out & m.to_right;
    }
    v.store(ch);
}

template <int A, int B>
void render_two(FmChannel& a, FmChannel& b, const FmTables& t, uint32_t n, const ChannelMix& ma,
                const ChannelMix& mb) {
    // Both voices work on copies, so a and b must be different channels; with the same one, the
    // second store would overwrite the first.
    Voice<A> va(a, t);
    Voice<B> vb(b, t);
    for (uint32_t i = 0; i < n; ++i) {
        const int32_t out_a = va.next();
        const int32_t out_b = vb.next();
        ma.left[i] += out_a & ma.to_left;
        ma.right[i] += out_a & ma.to_right;
        mb.left[i] += out_b & mb.to_left;
        mb.right[i] += out_b & mb.to_right;
    }
    va.store(a);
    vb.store(b);
}

using RenderOneFunction = void (*)(FmChannel&, const FmTables&, uint32_t, const ChannelMix&);
constexpr RenderOneFunction kRenderOne[8] = {render_one<0>, render_one<1>, render_one<2>,
                                             render_one<3>, render_one<4>, render_one<5>,
                                             render_one<6>, render_one<7>};

using RenderTwoFunction = void (*)(FmChannel&, FmChannel&, const FmTables&, uint32_t,
                                   const ChannelMix&, const ChannelMix&);

template <int A, int... B>
constexpr auto row(std::integer_sequence<int, B...>) {
    return std::array<RenderTwoFunction, 8>{render_two<A, B>...};
}
template <int... A>
constexpr auto rows(std::integer_sequence<int, A...> s) {
    // The first index is the algorithm of channel a, the second that of channel b.
    return std::array<std::array<RenderTwoFunction, 8>, 8>{row<A>(s)...};
}
constexpr auto kRenderTwo = rows(std::make_integer_sequence<int, 8>{});

// Every operator outputs 0 whatever its phase: only the phases and the history move.
void render_silent(FmChannel& ch, uint32_t n) {
    for (int i = 0; i < 4; ++i) {
        FmOperator& op = ch.op[i];
        const bool pinned = (ch.pinned_phases >> i) & 1;
        // The product may overflow 32 bits without harm, since only the low 20 bits are kept. A
        // pinned phase ends one step from 0 however long the stretch is.
        op.phase = ((pinned ? 0 : op.phase) + op.phase_step * (pinned ? 1 : n)) & kPhaseMask;
    }
    // Each silent sample pushes a 0 into the history, so two of them clear it, while one leaves
    // the newer old value in second place.
    if (n >= 2) {
        ch.feedback_history[0] = ch.feedback_history[1] = 0;
    } else if (n == 1) {
        ch.feedback_history[1] = ch.feedback_history[0];
        ch.feedback_history[0] = 0;
    }
}

}  // namespace

void render_channel(FmChannel& ch, const FmTables& tables, uint32_t n, const ChannelMix& mix) {
    if (ch.silent)
        render_silent(ch, n);
    else
        kRenderOne[ch.algorithm & 7](ch, tables, n, mix);
}

void render_channels(FmChannel& a, FmChannel& b, const FmTables& tables, uint32_t n,
                     const ChannelMix& mix_a, const ChannelMix& mix_b) {
    // With a silent channel there is no second loop to interleave, so each channel takes its own
    // path.
    if (a.silent || b.silent) {
        render_channel(a, tables, n, mix_a);
        render_channel(b, tables, n, mix_b);
        return;
    }
    kRenderTwo[a.algorithm & 7][b.algorithm & 7](a, b, tables, n, mix_a, mix_b);
}

}  // namespace opna
