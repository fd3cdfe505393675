// The plug-in's four settings: their records for the host, reading them from the
// configuration store, and turning midimode into the converter's map.
#pragma once

#include <cstdint>

#include "midiconv/midi_map.h"
#include "plugin/hmx_interfaces.h"

namespace plugin {

inline constexpr char16_t kSettingsSection[] = u"qzvestra";

struct DecoderSettings {
    int32_t selvo = 0;
    int32_t vst = 0;       // nonzero: MIDI songs are left to another player
    int32_t midimode = 4;  // 0..19
    int32_t fmmode = 2;    // 0 beep, 1 OPN, 2 OPNA
    // Not one of the host's settings records: a host that embeds the plug-in for offline
    // work (the vestra tool) sets "monitor" to 0 so that FM songs publish no register
    // monitor files. Media players leave it unset, and the monitor runs.
    int32_t monitor = 1;
};

// Reads the settings; without a configuration every setting keeps its default.
DecoderSettings read_settings(IHmxConfig* config);

// Tables for the host, each ended by a record whose first pointer is null.
const HmxSectionInfo* settings_sections();
const HmxOptionInfo* settings_options();

// The converter's map for a midimode (after the per-song override) is
// midi_map_for_midimode, from midiconv/midi_map.h.

}  // namespace plugin
