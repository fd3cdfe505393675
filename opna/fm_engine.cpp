#include "opna/fm_engine.h"

#include <algorithm>

#include "opna/fm_algorithms.h"
#include "opna/fm_envelope.h"
#include "opna/fm_lfo.h"

namespace opna {
namespace {

// Register offsets 0, 4, 8 and 12 within a block address operators 1, 3, 2 and 4.
constexpr int kOperatorAtOffset[4] = {0, 2, 1, 3};

// Vibrato fractions of an F-number unit (see fm_tables::pm_depth).
constexpr uint32_t kPmFractionBits = 10;

// From this attenuation (in 1/256 of 6 dB) on, an operator's output is 0 at every phase.
constexpr uint32_t kInaudibleAttenuation = 13 << 8;

uint8_t key_code_of(uint32_t fnum, uint32_t block) {
    uint32_t f11 = (fnum >> 10) & 1, f10 = (fnum >> 9) & 1, f9 = (fnum >> 8) & 1,
             f8 = (fnum >> 7) & 1;
    uint32_t n3 = (f11 & (f10 | f9 | f8)) | ((f11 ^ 1) & f10 & f9 & f8);
    return static_cast<uint8_t>((block << 2) | (f11 << 1) | n3);
}

// Bit i set when operator i is keyed on.
uint8_t keyed_operators(const FmChannel& ch) {
    return static_cast<uint8_t>(ch.op[0].keyed | (ch.op[1].keyed << 1) | (ch.op[2].keyed << 2) |
                                (ch.op[3].keyed << 3));
}

}  // namespace

FmEngine::FmEngine() : tables_(FmTables::get()) {
    reset();
}

void FmEngine::reset() {
    for (auto& ch : channels_) ch = FmChannel{};
    for (int i = 0; i < 3; ++i) ch3_fnum_[i] = ch3_block_[i] = 0;
    fnum_latch_[0] = fnum_latch_[1] = 0;
    fnum_latched_[0] = fnum_latched_[1] = false;
    ch3_mode_ = 0;
    six_channels_ = false;
    csm_keyed_ = false;
    lfo_enable_ = false;
    lfo_rate_ = 0;
    lfo_counter_ = lfo_step_ = 0;
    eg_divider_ = eg_counter_ = 0;
}

void FmEngine::write(unsigned port, uint8_t reg, uint8_t data) {
    if (port == 0 && reg == 0x22) {
        // Switching the LFO off clears its counter only from the next sample on.
        lfo_enable_ = (data & 8) != 0;
        lfo_rate_ = data & 7;
        return;
    }
    if (port == 0 && reg == 0x28) {
        key_on_off(data);
        return;
    }
    if (reg < 0x30 || (reg & 3) == 3) return;
    int ch = static_cast<int>(port * 3 + (reg & 3));
    FmChannel& channel = channels_[ch];
    if (reg < 0xa0) {
        FmOperator& op = channel.op[kOperatorAtOffset[(reg >> 2) & 3]];
        write_operator(op, reg & 0xf0, data);
        channel.frequency_dirty = true;
        if ((reg & 0xf0) == 0x90) {
            channel.ssg_envelopes = false;
            for (const FmOperator& o : channel.op) channel.ssg_envelopes |= (o.ssg_eg & 8) != 0;
        }
        return;
    }
    switch (reg & 0xfc) {
        // A low byte takes effect together with the high byte written before it; a low
        // byte without a new high byte since the last one is lost.
        case 0xa0:
            if (!fnum_latched_[0]) break;
            fnum_latched_[0] = false;
            channel.fnum = static_cast<uint16_t>(((fnum_latch_[0] & 7) << 8) | data);
            channel.block = (fnum_latch_[0] >> 3) & 7;
            channel.frequency_dirty = true;
            break;
        case 0xa4:
            fnum_latch_[0] = data & 0x3f;
            fnum_latched_[0] = true;
            break;
        case 0xa8:
            if (port == 0 && fnum_latched_[1]) {
                fnum_latched_[1] = false;
                int slot = reg & 3;
                ch3_fnum_[slot] = static_cast<uint16_t>(((fnum_latch_[1] & 7) << 8) | data);
                ch3_block_[slot] = (fnum_latch_[1] >> 3) & 7;
                channels_[2].frequency_dirty = true;
            }
            break;
        case 0xac:
            if (port == 0) {
                fnum_latch_[1] = data & 0x3f;
                fnum_latched_[1] = true;
            }
            break;
        case 0xb0:
            channel.algorithm = data & 7;
            channel.feedback = (data >> 3) & 7;
            break;
        case 0xb4:
            channel.left = (data & 0x80) != 0;
            channel.right = (data & 0x40) != 0;
            channel.am_sensitivity = (data >> 4) & 3;
            channel.pm_sensitivity = data & 7;
            channel.frequency_dirty = true;  // the vibrato depth is part of the phase steps
            break;
        default:
            break;
    }
}

void FmEngine::write_operator(FmOperator& op, uint8_t reg, uint8_t data) {
    switch (reg) {
        case 0x30:
            op.detune = (data >> 4) & 7;
            op.multiple = data & 15;
            break;
        case 0x40:
            op.total_level = data & 0x7f;
            break;
        case 0x50:
            op.key_scale = data >> 6;
            op.attack_rate = data & 0x1f;
            break;
        case 0x60:
            op.am_enable = (data & 0x80) != 0;
            op.decay_rate = data & 0x1f;
            break;
        case 0x70:
            op.sustain_rate = data & 0x1f;
            break;
        case 0x80:
            op.sustain_level = data >> 4;
            op.release_rate = data & 15;
            break;
        case 0x90:
            op.ssg_eg = data & 15;
            break;
        default:
            break;
    }
}

void FmEngine::key_on_off(uint8_t data) {
    uint32_t group = data & 3;
    if (group == 3) return;
    uint32_t ch = group + ((data & 4) ? 3 : 0);
    channels_[ch].key_bits = data >> 4;
}

// The key state is taken once per sample: a key-off and key-on written between two
// samples are never seen.
void FmEngine::apply_key_state(FmChannel& channel, uint8_t keys) {
    for (int i = 0; i < 4; ++i) {
        if (keys & (1 << i))
            key_on_operator(channel.op[i]);
        else
            key_off_operator(channel.op[i]);
    }
}

void FmEngine::update_frequencies(int ch, int32_t pm_level) {
    FmChannel& channel = channels_[ch];
    for (int i = 0; i < 4; ++i) {
        const OperatorFrequency f = operator_frequency(ch, i);
        channel.op[i].key_code = key_code_of(f.fnum, f.block);
        update_envelope_rates(channel.op[i]);
    }
    update_phase_steps(ch, pm_level);
    channel.frequency_dirty = false;
}

FmEngine::OperatorFrequency FmEngine::operator_frequency(int ch, int i) const {
    const FmChannel& channel = channels_[ch];
    if (ch == 2 && ch3_mode_ != 0 && i < 3) {
        // Operators 1, 2 and 3 take the frequencies at 0xA9, 0xAA and 0xA8.
        static constexpr int kSlot[3] = {1, 2, 0};
        return {ch3_fnum_[kSlot[i]], ch3_block_[kSlot[i]]};
    }
    return {channel.fnum, channel.block};
}

void FmEngine::update_phase_steps(int ch, int32_t pm_level) {
    FmChannel& channel = channels_[ch];
    for (int i = 0; i < 4; ++i) {
        const OperatorFrequency f = operator_frequency(ch, i);
        FmOperator& op = channel.op[i];
        // The vibrato offset steps with the F-number's top seven bits.
        int32_t offset =
            static_cast<int32_t>(f.fnum >> 4) * pm_level * tables_.pm_depth[channel.pm_sensitivity];
        uint32_t fine =
            static_cast<uint32_t>(static_cast<int32_t>(f.fnum << kPmFractionBits) + offset);
        uint32_t base = (fine << f.block) >> (kPmFractionBits + 1);
        uint32_t detune = tables_.detune[op.detune & 3][op.key_code];
        base = ((op.detune & 4) ? base - detune : base + detune) & 0x1ffff;
        op.phase_step = op.multiple ? base * op.multiple : base >> 1;
    }
    channel.applied_pm = pm_level;
}

// Checks and clocks the channel's envelopes where they may change; returns true when an
// envelope may have changed, or `changed` already was.
bool FmEngine::clock_envelopes(FmChannel& ch, bool envelope_clock, uint32_t eg_counter,
                               bool changed) {
    if (ch.ssg_envelopes) {
        for (auto& op : ch.op) changed |= check_ssg_envelope(op);
    }
    bool clocked = false;
    if (envelope_clock &&
        (changed || static_cast<int32_t>(eg_counter - ch.next_envelope_clock) >= 0)) {
        for (auto& op : ch.op) changed |= clock_envelope(op, eg_counter, tables_);
        clocked = true;
    }
    if (changed || clocked) ch.next_envelope_clock = next_envelope_clock(ch, eg_counter);
    return changed;
}

// The first envelope clock after the current one at which an operator of the channel
// may change: a decay that reached the sustain level ends at the next clock; otherwise an
// operator changes only at the steps of its rate that add something.
uint32_t FmEngine::next_envelope_clock(const FmChannel& ch, uint32_t eg_counter) const {
    uint32_t nearest = kNoEnvelopeChange;
    for (const FmOperator& op : ch.op) {
        if (op.state == EgState::Decay && op.attenuation >= sustain_attenuation(op.sustain_level))
            return eg_counter + 1;
        nearest = std::min(nearest, clocks_to_envelope_change(op, eg_counter, tables_));
    }
    return eg_counter + nearest;
}

void FmEngine::refresh_attenuation(FmChannel& ch, uint32_t am) {
    bool audible = false;
    for (int i = 0; i < 4; ++i) {
        ch.attenuation[i] = envelope_attenuation(ch.op[i], am);
        audible |= ch.attenuation[i] < kInaudibleAttenuation;
    }
    ch.silent = !audible;
    ch.applied_am = am;
    ch.attenuation_stale = false;
}

void FmEngine::clock_lfo() {
    // The counter is held at 0 for as long as the LFO is off when a sample is clocked.
    if (!lfo_enable_) {
        lfo_counter_ = lfo_step_ = 0;
    } else if (++lfo_counter_ >= kLfoPeriod[lfo_rate_]) {
        lfo_counter_ = 0;
        lfo_step_ = (lfo_step_ + 1) & 127;
    }
}

// The LFO and the envelope clock over a batch of samples, which every channel follows.
struct FmEngine::SamplePlan {
    uint32_t count;
    uint8_t lfo_step[kMostSamplesAtOnce];
    uint8_t next_lfo_change[kMostSamplesAtOnce];  // the next sample with another LFO step
    uint8_t next_pm_change[kMostSamplesAtOnce];   // the next sample with another vibrato level
    bool envelope_clock[kMostSamplesAtOnce];
    uint32_t eg_counter[kMostSamplesAtOnce];
    uint8_t clocks_through[kMostSamplesAtOnce];  // envelope clocks at samples 0..i
    uint8_t clock_sample[kMostSamplesAtOnce];    // the sample of each envelope clock
    uint32_t clocks;
};

void FmEngine::clock(int32_t& left, int32_t& right) {
    left = right = 0;
    clock_many(1, &left, &right);
}

void FmEngine::clock_many(uint32_t count, int32_t* left, int32_t* right) {
    SamplePlan plan;
    plan.count = count;
    plan.clocks = 0;
    const uint32_t lfo_period = kLfoPeriod[lfo_rate_];
    for (uint32_t i = 0; i < count; ++i) {
        // As clock_lfo().
        if (!lfo_enable_) {
            lfo_counter_ = lfo_step_ = 0;
        } else if (++lfo_counter_ >= lfo_period) {
            lfo_counter_ = 0;
            lfo_step_ = (lfo_step_ + 1) & 127;
        }
        plan.lfo_step[i] = static_cast<uint8_t>(lfo_step_);
        plan.envelope_clock[i] = ++eg_divider_ >= 3;
        if (plan.envelope_clock[i]) {
            eg_divider_ = 0;
            ++eg_counter_;
            plan.clock_sample[plan.clocks++] = static_cast<uint8_t>(i);
        }
        plan.eg_counter[i] = eg_counter_;
        plan.clocks_through[i] = static_cast<uint8_t>(plan.clocks);
    }
    for (uint32_t i = count; i-- > 0;) {
        const bool same = i + 1 < count && plan.lfo_step[i + 1] == plan.lfo_step[i];
        plan.next_lfo_change[i] = static_cast<uint8_t>(same ? plan.next_lfo_change[i + 1] : i + 1);
        const bool same_pm = same || (i + 1 < count && lfo_pm_level(plan.lfo_step[i + 1]) ==
                                                           lfo_pm_level(plan.lfo_step[i]));
        plan.next_pm_change[i] = static_cast<uint8_t>(same_pm ? plan.next_pm_change[i + 1] : i + 1);
    }

    // Each channel's output goes to the sides it is panned to.
    for (uint32_t i = 0; i < count; ++i) left[i] = right[i] = 0;
    ChannelMix mix[6];
    for (int c = 0; c < 6; ++c) {
        const bool heard = c < 3 || six_channels_;
        mix[c] = {left, right, heard && channels_[c].left ? -1 : 0,
                  heard && channels_[c].right ? -1 : 0};
    }
    for (int c = 0; c < 6; c += 2) run_channels(c, c + 1, plan, mix[c], mix[c + 1]);
    // The CSM key-on lasts one sample; afterwards the register key bits rule again.
    csm_keyed_ = false;
}

// Takes the key state, the frequencies and the envelopes at sample i of the plan.
void FmEngine::control_channel(int c, const SamplePlan& plan, uint32_t i) {
    FmChannel& ch = channels_[c];
    const uint32_t lfo_step = plan.lfo_step[i];
    bool refresh = ch.attenuation_stale;
    const int32_t pm = ch.pm_sensitivity ? lfo_pm_level(lfo_step) : 0;
    if (ch.frequency_dirty) {
        // Operator register writes land here too (total level, AM, SSG-type envelope).
        update_frequencies(c, pm);
        refresh = true;
    } else if (pm != ch.applied_pm) {
        update_phase_steps(c, pm);
        refresh = true;
    }
    const uint8_t keys = (c == 2 && csm_keyed_ && i == 0) ? 0xf : ch.key_bits;
    if (keys != keyed_operators(ch)) {
        apply_key_state(ch, keys);
        refresh = true;
    }
    refresh = clock_envelopes(ch, plan.envelope_clock[i], plan.eg_counter[i], refresh);
    ch.pinned_phases = 0;
    if (ch.ssg_envelopes) {
        for (int k = 0; k < 4; ++k)
            ch.pinned_phases |= static_cast<uint8_t>(ssg_restarts_phase(ch.op[k]) << k);
    }
    const uint32_t am_level = lfo_am_level(lfo_step);
    const uint32_t am = am_level >> kAmShift[ch.am_sensitivity];
    if (refresh || am != ch.applied_am) refresh_attenuation(ch, am);
}

// The first sample after i at which the channel needs control_channel() again: where the
// LFO moves, if the channel follows it; where its envelopes may change; at once while an
// SSG-type envelope's end-of-cycle check acts (unless it only pins the phase, which the
// stretch does), and after a CSM key-on.
uint32_t FmEngine::stretch_end(int c, const SamplePlan& plan, uint32_t i) const {
    const FmChannel& ch = channels_[c];
    if (c == 2 && csm_keyed_ && i == 0) return i + 1;
    if (ch.ssg_envelopes) {
        for (const FmOperator& op : ch.op)
            if (ssg_check_acts(op) && !ssg_restarts_phase(op)) return i + 1;
    }
    uint32_t end = plan.count;
    // The tremolo matters only to operators with AM on.
    const bool tremolo = ch.am_sensitivity && (ch.op[0].am_enable || ch.op[1].am_enable ||
                                               ch.op[2].am_enable || ch.op[3].am_enable);
    if (tremolo)
        end = plan.next_lfo_change[i];
    else if (ch.pm_sensitivity)
        end = plan.next_pm_change[i];
    const int32_t clocks_ahead = static_cast<int32_t>(ch.next_envelope_clock - plan.eg_counter[i]);
    if (clocks_ahead <= 0) return i + 1;
    const uint32_t clock = plan.clocks_through[i] + static_cast<uint32_t>(clocks_ahead) - 1;
    if (clock < plan.clocks) end = std::min<uint32_t>(end, plan.clock_sample[clock]);
    return end;
}

// Two channels at a time, each from one stretch to the next; where both are within a
// stretch, their loops run interleaved.
void FmEngine::run_channels(int a, int b, const SamplePlan& plan, const ChannelMix& mix_a,
                            const ChannelMix& mix_b) {
    uint32_t at_a = 0, end_a = 0, at_b = 0, end_b = 0;
    while (at_a < plan.count || at_b < plan.count) {
        if (at_a == end_a && at_a < plan.count) {
            control_channel(a, plan, at_a);
            end_a = stretch_end(a, plan, at_a);
        }
        if (at_b == end_b && at_b < plan.count) {
            control_channel(b, plan, at_b);
            end_b = stretch_end(b, plan, at_b);
        }
        const uint32_t n_a = end_a - at_a, n_b = end_b - at_b;
        if (n_a > 0 && n_b > 0) {
            const uint32_t n = std::min(n_a, n_b);
            render_channels(channels_[a], channels_[b], tables_, n, mix_a.from(at_a),
                            mix_b.from(at_b));
            at_a += n;
            at_b += n;
        } else if (n_a > 0) {
            render_channel(channels_[a], tables_, n_a, mix_a.from(at_a));
            at_a = end_a;
        } else {
            render_channel(channels_[b], tables_, n_b, mix_b.from(at_b));
            at_b = end_b;
        }
    }
}

}  // namespace opna
