#include "opna/fm_algorithms.h"

namespace opna {
namespace {

constexpr uint32_t kPhaseMask = 0xfffff;

// A channel's values for a stretch, copied out so that the loop keeps them in registers.
struct stretch {
    const FmTables& tables;
    uint32_t phase[4];
    uint32_t step[4];
    uint32_t attenuation[4];
    int32_t history[2];
    uint32_t feedback_shift;
    int32_t feedback_mask;  // 0 without feedback
};

// Algorithm A over the stretch: operator 1 feeds back on itself, and each algorithm
// connects the four operators its own way.
template <int A>
void render(stretch& s, uint32_t n, int32_t* out) {
    const FmTables& t = s.tables;
    uint32_t p1 = s.phase[0], p2 = s.phase[1], p3 = s.phase[2], p4 = s.phase[3];
    const uint32_t s1 = s.step[0], s2 = s.step[1], s3 = s.step[2], s4 = s.step[3];
    const uint32_t a1 = s.attenuation[0], a2 = s.attenuation[1], a3 = s.attenuation[2],
                   a4 = s.attenuation[3];
    int32_t h0 = s.history[0], h1 = s.history[1];
    const uint32_t feedback_shift = s.feedback_shift;
    const int32_t feedback_mask = s.feedback_mask;
    // Operator output at its phase (in 1/1024 turns) moved by the modulation.
    auto op = [&t](uint32_t phase, int32_t modulation, uint32_t attenuation) {
        return operator_output(t, (phase >> 10) + static_cast<uint32_t>(modulation), attenuation);
    };
    for (uint32_t i = 0; i < n; ++i) {
        p1 = (p1 + s1) & kPhaseMask;
        p2 = (p2 + s2) & kPhaseMask;
        p3 = (p3 + s3) & kPhaseMask;
        p4 = (p4 + s4) & kPhaseMask;
        const int32_t o1 = op(p1, ((h0 + h1) >> feedback_shift) & feedback_mask, a1);
        h1 = h0;
        h0 = o1;
        int32_t o2, o3, o4;
        if constexpr (A == 0) {
            o2 = op(p2, o1 >> 1, a2);
            o3 = op(p3, o2 >> 1, a3);
            out[i] = op(p4, o3 >> 1, a4) >> 1;
        } else if constexpr (A == 1) {
            o2 = op(p2, 0, a2);
            o3 = op(p3, (o1 + o2) >> 1, a3);
            out[i] = op(p4, o3 >> 1, a4) >> 1;
        } else if constexpr (A == 2) {
            o2 = op(p2, 0, a2);
            o3 = op(p3, o2 >> 1, a3);
            out[i] = op(p4, (o1 + o3) >> 1, a4) >> 1;
        } else if constexpr (A == 3) {
            o2 = op(p2, o1 >> 1, a2);
            o3 = op(p3, 0, a3);
            out[i] = op(p4, (o2 + o3) >> 1, a4) >> 1;
        } else if constexpr (A == 4) {
            o2 = op(p2, o1 >> 1, a2);
            o3 = op(p3, 0, a3);
            o4 = op(p4, o3 >> 1, a4);
            out[i] = (o2 >> 1) + (o4 >> 1);
        } else if constexpr (A == 5) {
            o2 = op(p2, o1 >> 1, a2);
            o3 = op(p3, o1 >> 1, a3);
            o4 = op(p4, o1 >> 1, a4);
            out[i] = (o2 >> 1) + (o3 >> 1) + (o4 >> 1);
        } else if constexpr (A == 6) {
            o2 = op(p2, o1 >> 1, a2);
            o3 = op(p3, 0, a3);
            o4 = op(p4, 0, a4);
            out[i] = (o2 >> 1) + (o3 >> 1) + (o4 >> 1);
        } else {
            o2 = op(p2, 0, a2);
            o3 = op(p3, 0, a3);
            o4 = op(p4, 0, a4);
            out[i] = (o1 >> 1) + (o2 >> 1) + (o3 >> 1) + (o4 >> 1);
        }
    }
    s.phase[0] = p1;
    s.phase[1] = p2;
    s.phase[2] = p3;
    s.phase[3] = p4;
    s.history[0] = h0;
    s.history[1] = h1;
}

using render_function = void (*)(stretch&, uint32_t, int32_t*);
constexpr render_function kRender[8] = {render<0>, render<1>, render<2>, render<3>,
                                        render<4>, render<5>, render<6>, render<7>};

// Every operator outputs 0 whatever its phase: only the phases and the history move.
void render_silent(FmChannel& ch, uint32_t n, int32_t* out) {
    for (FmOperator& op : ch.op) op.phase = (op.phase + op.phase_step * n) & kPhaseMask;
    if (n >= 2) {
        ch.feedback_history[0] = ch.feedback_history[1] = 0;
    } else if (n == 1) {
        ch.feedback_history[1] = ch.feedback_history[0];
        ch.feedback_history[0] = 0;
    }
    for (uint32_t i = 0; i < n; ++i) out[i] = 0;
}

}  // namespace

void render_channel(FmChannel& ch, const FmTables& tables, uint32_t n, int32_t* out) {
    if (ch.silent) {
        render_silent(ch, n, out);
        return;
    }
    stretch s{tables,
              {},
              {},
              {},
              {ch.feedback_history[0], ch.feedback_history[1]},
              ch.feedback ? 10u - ch.feedback : 0u,
              ch.feedback ? -1 : 0};
    for (int i = 0; i < 4; ++i) {
        s.phase[i] = ch.op[i].phase;
        s.step[i] = ch.op[i].phase_step;
        s.attenuation[i] = ch.attenuation[i];
    }
    kRender[ch.algorithm & 7](s, n, out);
    for (int i = 0; i < 4; ++i) ch.op[i].phase = s.phase[i];
    ch.feedback_history[0] = s.history[0];
    ch.feedback_history[1] = s.history[1];
}

}  // namespace opna
