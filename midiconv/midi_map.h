// Which sound-module dialect a converted MIDI song speaks: the map family and its variant,
// chosen from the midimode setting.
#pragma once

#include <cstdint>

namespace midiconv {

enum class MidiMapFamily : int32_t {
    Map55 = 0,  // "55map"
    Gs = 1,     // "GS", "88map", "88Promap", "8820map"
    Xg = 2,     // "XG"
    Gm = 3,     // "GMmap", "SDmap", "LAmap" and the other maps
};

// The set of operands a dual-value command uses: derived from the family.
enum class MidiValueSet : int32_t {
    Basic = 0,
    Gs = 1,
    Xg = 2,
};

struct MidiMapChoice {
    MidiMapFamily family = MidiMapFamily::Gs;
    int32_t variant = 2;
};

// midimode (after any per-song override) -> family and variant. Values of 0 and below
// behave as 88map, 10 and above as the general "ETC" maps.
MidiMapChoice midi_map_for_midimode(int32_t midimode);

MidiValueSet value_set_for(MidiMapFamily family);

}  // namespace midiconv
