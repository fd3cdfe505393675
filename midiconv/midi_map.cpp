/*
 * Two stateless lookups that can be chained: a midimode number picks a map family and variant, and
 * that family picks the operand set.
 */
#include "midiconv/midi_map.h"

namespace midiconv {

MidiMapChoice midi_map_for_midimode(int32_t midimode) {
    switch (midimode) {
        case 1:
            return {MidiMapFamily::Gs, 2};  // GS
        case 2:
            return {MidiMapFamily::Xg, 0};  // XG
        case 3:
            return {MidiMapFamily::Map55, 1};  // 55map
        case 4:
            return {MidiMapFamily::Gs, 2};  // 88map
        case 5:
            return {MidiMapFamily::Gs, 3};  // 88Promap
        case 6:
            return {MidiMapFamily::Gs, 4};  // 8820map
        default:
            break;
    }
    // Only values outside 1..6 get here, so zero and negative ones fall through to the same choice
    // as mode 4.
    if (midimode >= 7) return {MidiMapFamily::Gm, 0};  // GMmap, SDmap, LAmap, ETC maps
    return {MidiMapFamily::Gs, 2};
}

MidiValueSet value_set_for(MidiMapFamily family) {
    switch (family) {
        case MidiMapFamily::Gs:
            return MidiValueSet::Gs;
        case MidiMapFamily::Xg:
            return MidiValueSet::Xg;
        // Map55 and Gm have no set of their own.
        default:
            return MidiValueSet::Basic;
    }
}

}  // namespace midiconv
