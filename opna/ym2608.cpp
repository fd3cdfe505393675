#include "opna/ym2608.h"

namespace opna {

struct ym2608::state {
    chip_interface& owner;
    int32_t fm_gain = kDefaultFmGain;
    int32_t ssg_gain = kDefaultSsgGain;
    explicit state(chip_interface& o) : owner(o) {}
};

ym2608::ym2608(chip_interface& owner) : m_state(std::make_unique<state>(owner)) {}
ym2608::~ym2608() = default;

void ym2608::reset() {}
void ym2608::write(uint32_t, uint8_t) {}
uint8_t ym2608::read_status() { return 0; }

void ym2608::generate(frame* output, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) output[i] = frame{0, 0, 0};
}

void ym2608::set_fm_gain(int32_t gain) { m_state->fm_gain = gain; }
void ym2608::set_ssg_gain(int32_t gain) { m_state->ssg_gain = gain; }
void ym2608::clock_once() {}

}  // namespace opna
