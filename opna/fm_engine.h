// The FM section: six 4-operator channels with their envelope generators and the LFO.
// It produces one stereo sample per call of clock(), i.e. every 144 master clocks.
// Each sample takes, in this order: the LFO, the key state written by 0x28, the
// envelopes, the phases, and then the output from the new phases.
#pragma once

#include <cstdint>

#include "opna/fm_operator.h"
#include "opna/fm_tables.h"

namespace opna {

struct fm_channel {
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
    fm_operator op[4];  // operators 1..4 (registers at offsets 0, 8, 4, 12)

    // What the output takes from the envelopes, kept between the samples that change them.
    // Whatever changes an operator's envelope outside clock() sets attenuation_stale.
    bool attenuation_stale = true;
    bool ssg_envelopes = false;  // an operator has an SSG-type envelope, checked every sample
    bool silent = true;          // every operator outputs 0 whatever its phase
    uint32_t applied_am = 0;     // the tremolo the attenuations include
    uint32_t attenuation[4] = {0, 0, 0, 0};  // per operator, as operator_output() takes it
    // The envelope counter value at whose clock an operator's envelope may next change;
    // the clocks before it leave every envelope as it is.
    uint32_t next_envelope_clock = 0;
};

class fm_engine {
  public:
    fm_engine();
    void reset();

    // Registers 0x22 and 0x28..0xB6 of either port (port 1 addresses channels 4..6).
    void write(unsigned port, uint8_t reg, uint8_t data);
    // Bits 7..6 of register 0x27: 0 normal, 1 channel-3 special frequencies, 2 CSM.
    void set_channel3_mode(uint8_t mode) {
        if ((mode & 3) != m_ch3_mode) m_channels[2].frequency_dirty = true;
        m_ch3_mode = mode & 3;
    }
    uint8_t channel3_mode() const { return m_ch3_mode; }
    // Register 0x29 bit 7. Channels 4..6 run either way; without it they are not heard.
    void set_six_channels(bool on) { m_six_channels = on; }
    // Timer A overflow in CSM mode keys all four operators of channel 3 for one sample.
    void csm_key_on() { m_csm_keyed = true; }

    // Computes one FM sample (channel outputs summed into left and right).
    void clock(int32_t& left, int32_t& right);
    // Computes `count` FM samples (at most kMostSamplesAtOnce) as that many clock() calls
    // would, storing their sums in left[i] and right[i]. A CSM key-on may only come before
    // the first of them.
    static constexpr uint32_t kMostSamplesAtOnce = 64;
    void clock_many(uint32_t count, int32_t* left, int32_t* right);

    const fm_channel& channel(int index) const { return m_channels[index]; }

  private:
    void key_on_off(uint8_t data);
    void write_operator(fm_operator& op, uint8_t reg, uint8_t data);
    void clock_lfo();
    void update_frequencies(int ch, int32_t pm_level);
    void apply_key_state(fm_channel& channel, uint8_t keys);
    struct sample_plan;
    bool clock_envelopes(fm_channel& ch, bool envelope_clock, uint32_t eg_counter, bool changed);
    uint32_t next_envelope_clock(const fm_channel& ch, uint32_t eg_counter) const;
    void refresh_attenuation(fm_channel& ch, uint32_t am);
    void control_channel(int c, const sample_plan& plan, uint32_t i);
    uint32_t stretch_end(int c, const sample_plan& plan, uint32_t i) const;
    void run_channel(int c, const sample_plan& plan, int32_t* out);

    const fm_tables& m_tables;
    fm_channel m_channels[6];
    uint16_t m_ch3_fnum[3] = {0, 0, 0};  // special-mode frequencies of operators 3, 1, 2
    uint8_t m_ch3_block[3] = {0, 0, 0};
    uint8_t m_fnum_latch[2] = {0, 0};  // high byte written before the low byte (normal, special)
    bool m_fnum_latched[2] = {false, false};  // a high byte waits for its low byte
    uint8_t m_ch3_mode = 0;
    bool m_six_channels = false;
    bool m_csm_keyed = false;
    bool m_lfo_enable = false;
    uint8_t m_lfo_rate = 0;
    uint32_t m_lfo_counter = 0;
    uint32_t m_lfo_step = 0;
    uint32_t m_eg_divider = 0;
    uint32_t m_eg_counter = 0;
};

}  // namespace opna
