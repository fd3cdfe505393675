// The envelope generator of one FM operator: key on/off, the attack / decay / sustain /
// release phases in the chip's 10-bit attenuation, and SSG-type envelopes.
#pragma once

#include <cstdint>

#include "opna/fm_operator.h"
#include "opna/fm_tables.h"

namespace opna {

void key_on_operator(fm_operator& op);
void key_off_operator(fm_operator& op);

// The SSG-type envelope's end-of-cycle check. It runs every FM sample, before and apart
// from the envelope clock.
void check_ssg_envelope(fm_operator& op);

// One envelope clock (every 3 FM samples); eg_counter is the chip's global envelope counter.
void clock_envelope(fm_operator& op, uint32_t eg_counter, const fm_tables& tables);

// The operator's total attenuation for this sample (envelope, total level and tremolo
// `am`), in 1/256 of 6 dB as operator_output() takes it.
uint32_t envelope_attenuation(const fm_operator& op, uint32_t am);

}  // namespace opna
