/*
 * Gives the host static tables describing the section and its options, and builds a
 * DecoderSettings from the configuration. read_settings fetches raw integers, then replaces
 * out-of-range modes with defaults, and last resolves vst against selvo, so its callers get the
 * effective vst and must not swap it again. The default strings in the tables and the fallbacks
 * used for reading are separate values that have to be kept in step.
 */
#include "plugin/settings.h"

namespace plugin {

namespace {

// Repeated as the text "4" in kOptions and as the literal fallback of the map key, so a change has
// to reach those too.
constexpr int32_t kDefaultMidimode = 4;
constexpr int32_t kDefaultFmmode = 2;

constexpr HmxSectionInfo kSections[] = {
    {kSettingsSection, kSettingsSection,
     u"qzvestra.hmx options.\r\n"
     u"Original QzMedia Player: qzvestra.vst=0 means FM MIDI (built-in FM synth).\r\n"
     u"When qzvestra.selvo=1, this app swaps vst 0/1 internally."},
    {nullptr, nullptr, nullptr},
};

constexpr int32_t kBoolean = 0;
constexpr int32_t kInteger = 1;

// The end record's leading 0 equals kBoolean, so only its null pointers tell it from a real
// option.
constexpr HmxOptionInfo kOptions[] = {
    {kBoolean,
     kSettingsSection,
     u"vst",
     u"qzvestra.vst",
     u"0",
     {},
     u"false(0): FM MIDI mode (built-in FM synth / programs.txt inside plugin)\r\n"
     u"true(1): expect VST-side playback\r\n\r\n"
     u"With qzvestra.selvo=1, 0 and 1 meanings are swapped.\r\n"
     u"Default for original player is false (FM MIDI)."},
    {kBoolean,
     kSettingsSection,
     u"selvo",
     u"qzvestra.selvo",
     u"0",
     {},
     u"false(0): original QzMedia Player (interpret vst as-is)\r\n"
     u"true(1): this app. Swaps vst 0/1 internally.\r\n"
     u"This app always writes selvo=1."},
    {kInteger,
     kSettingsSection,
     u"midimode",
     u"qzvestra.midimode",
     u"4",
     {},
     u"MIDI map for .mpy/.mpw2 SMF conversion (same as monitor mapForce).\r\n"
     u"0=Auto(use this default) 1=GS 2=XG 3=55map 4=88map 5=88Promap 6=8820map\r\n"
     u"7=GMmap 8=SDmap 9=LAmap 10..19=ETC maps. Per-file override in playlist."},
    {kInteger,
     kSettingsSection,
     u"fmmode",
     u"qzvestra.fmmode",
     u"2",
     {},
     u"FM sound source for .fpy (like VESTRA /B /N).\r\n"
     u"0=BEEP (PC-speaker style square)\r\n"
     u"1=OPN (YM2608 SCH-off, FM3+SSG3; same SSG path as OPNA)\r\n"
     u"2=OPNA (YM2608, 6/10ch from file header; default)\r\n"
     u"Per-file override in playlist context menu."},
    {0, nullptr, nullptr, nullptr, nullptr, {}, nullptr},
};

}  // namespace

const HmxSectionInfo* settings_sections() {
    return kSections;
}
const HmxOptionInfo* settings_options() {
    return kOptions;
}

DecoderSettings read_settings(IHmxConfig* config) {
    DecoderSettings s;
    // A null configuration leaves the member defaults, which pass the checks below unchanged.
    if (config != nullptr) {
        s.selvo = config->GetInt(kSettingsSection, u"selvo", 0);
        s.vst = config->GetInt(kSettingsSection, u"vst", 0);
        // The fallback -1 lies outside 0..19 and so marks an absent key; a negative stored value
        // takes the same route to the map key.
        s.midimode = config->GetInt(kSettingsSection, u"midimode", -1);
        // Older configurations kept the map under its own key.
        if (s.midimode < 0) s.midimode = config->GetInt(kSettingsSection, u"map", 4);
        s.fmmode = config->GetInt(kSettingsSection, u"fmmode", kDefaultFmmode);
        s.monitor = config->GetInt(kSettingsSection, u"monitor", 1);
    }
    // Covers a value taken from the map key as well. Bad values are reset, not clamped: 25 becomes
    // 4, not 19.
    if (s.midimode < 0 || s.midimode > 19) s.midimode = kDefaultMidimode;
    if (s.fmmode < 0 || s.fmmode > 2) s.fmmode = kDefaultFmmode;
    // With selvo the host stores vst with the opposite meaning.
    if (s.selvo != 0) s.vst = s.vst == 0 ? 1 : 0;
    return s;
}

}  // namespace plugin
