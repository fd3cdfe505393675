// The FM section: six 4-operator channels with their envelope generators and the LFO.
// It produces one stereo sample per call of clock(), i.e. every 144 master clocks.
// Each sample takes, in this order: the LFO, the key state written by 0x28, the
// envelopes, the phases, and then the output from the new phases.
#pragma once

#include <cstdint>

#include "opna/fm_operator.h"
#include "opna/fm_tables.h"

namespace opna {

struct FmChannel {
    uint16_t fnum = 0;
    uint8_t block = 0;
    uint8_t algorithm = 0;
    uint8_t feedback = 0;
    bool left = true;
    bool right = true;
    uint8_t am_sensitivity = 0;
    uint8_t pm_sensitivity = 0;
    uint8_t key_bits = 0;  // operators keyed through register 0x28, taken at the next sample
    bool frequency_dirty = true;
    int32_t applied_pm = 0;  // vibrato level the cached phase steps were computed with
    int32_t feedback_history[2] = {0, 0};
    FmOperator op[4];  // operators 1..4 (registers at offsets 0, 8, 4, 12)

    // What the output takes from the envelopes, kept between the samples that change them.
    // Whatever changes an operator's envelope outside clock() sets attenuation_stale.
    bool attenuation_stale = true;
    bool ssg_envelopes = false;  // an operator has an SSG-type envelope, checked every sample
    bool silent = true;          // every operator outputs 0 whatever its phase
    uint8_t pinned_phases = 0;   // bit i: operator i's phase starts over at every sample
    uint32_t applied_am = 0;     // the tremolo the attenuations include
    uint32_t attenuation[4] = {0, 0, 0, 0};  // per operator, as operator_output() takes it
    // The envelope counter value at whose clock an operator's envelope may next change;
    // the clocks before it leave every envelope as it is.
    uint32_t next_envelope_clock = 0;
};

struct ChannelMix;

class FmEngine {
  public:
    FmEngine();
    void reset();

    // Registers 0x22 and 0x28..0xB6 of either port (port 1 addresses channels 4..6).
    void write(unsigned port, uint8_t reg, uint8_t data);
    // Bits 7..6 of register 0x27: 0 normal, 1 channel-3 special frequencies, 2 CSM.
    void set_channel3_mode(uint8_t mode) {
        if ((mode & 3) != ch3_mode_) channels_[2].frequency_dirty = true;
        ch3_mode_ = mode & 3;
    }
    uint8_t channel3_mode() const { return ch3_mode_; }
    // Register 0x29 bit 7. Channels 4..6 run either way; without it they are not heard.
    void set_six_channels(bool on) { six_channels_ = on; }
    // Timer A overflow in CSM mode keys all four operators of channel 3 for one sample.
    void csm_key_on() { csm_keyed_ = true; }

    // Computes one FM sample (channel outputs summed into left and right).
    void clock(int32_t& left, int32_t& right);
    // Computes `count` FM samples (at most kMostSamplesAtOnce) as that many clock() calls
    // would, storing their sums in left[i] and right[i]. A CSM key-on may only come before
    // the first of them.
    static constexpr uint32_t kMostSamplesAtOnce = 64;
    void clock_many(uint32_t count, int32_t* left, int32_t* right);
    // Moves on by `samples` FM samples exactly as that many clock() calls would, without
    // computing their output (fm_fast_forward.cpp).
    void fast_forward(uint32_t samples);
    // As fast_forward(samples) and then clock(left, right), in fewer steps.
    void fast_forward_then_clock(uint32_t samples, int32_t& left, int32_t& right);

    const FmChannel& channel(int index) const { return channels_[index]; }

  private:
    friend class FmFastForward;

    void key_on_off(uint8_t data);
    void write_operator(FmOperator& op, uint8_t reg, uint8_t data);
    void clock_lfo();
    uint32_t fast_forward_head(uint32_t samples);
    // Key codes, envelope rates and phase steps from the channel's frequencies.
    void update_frequencies(int ch, int32_t pm_level);
    // Only the phase steps, at another vibrato level (the key codes stay as they are).
    void update_phase_steps(int ch, int32_t pm_level);
    struct OperatorFrequency {
        uint32_t fnum;
        uint32_t block;
    };
    OperatorFrequency operator_frequency(int ch, int i) const;
    void apply_key_state(FmChannel& channel, uint8_t keys);
    struct SamplePlan;
    bool clock_envelopes(FmChannel& ch, bool envelope_clock, uint32_t eg_counter, bool changed);
    uint32_t next_envelope_clock(const FmChannel& ch, uint32_t eg_counter) const;
    void refresh_attenuation(FmChannel& ch, uint32_t am);
    void control_channel(int c, const SamplePlan& plan, uint32_t i);
    uint32_t stretch_end(int c, const SamplePlan& plan, uint32_t i) const;
    void run_channels(int a, int b, const SamplePlan& plan, const ChannelMix& mix_a,
                      const ChannelMix& mix_b);

    const FmTables& tables_;
    FmChannel channels_[6];
    uint16_t ch3_fnum_[3] = {0, 0, 0};  // special-mode frequencies of operators 3, 1, 2
    uint8_t ch3_block_[3] = {0, 0, 0};
    uint8_t fnum_latch_[2] = {0, 0};  // high byte written before the low byte (normal, special)
    bool fnum_latched_[2] = {false, false};  // a high byte waits for its low byte
    uint8_t ch3_mode_ = 0;
    bool six_channels_ = false;
    bool csm_keyed_ = false;
    bool lfo_enable_ = false;
    uint8_t lfo_rate_ = 0;
    uint32_t lfo_counter_ = 0;
    uint32_t lfo_step_ = 0;
    uint32_t eg_divider_ = 0;
    uint32_t eg_counter_ = 0;
};

}  // namespace opna
