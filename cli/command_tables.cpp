/*
 * Holds the constant option tables of the info, render, smf and vgm commands, together with the
 * functions that hand them out by reference. The same rows serve the parser, which looks up option
 * names and learns which take a value, and the help printer, which prints the texts as they stand.
 * The views point at string literals and the spans at the arrays above, so the returned references
 * stay valid for the whole run.
 */
#include "cli/command_tables.h"

namespace cli {
namespace {

// An empty second field marks a flag: the parser then takes no argument after it.
constexpr OptionRow kInfoOptions[] = {
    {"--json", "", "one JSON object per song, one per line"},
};

// Ranges and defaults in these texts are for the reader of the help. The parser checks no values,
// so a changed limit must also be changed where the command reads the option.
constexpr OptionRow kRenderOptions[] = {
    {"-o", "OUT",
     "the output file; its extension picks the format; - writes WAV to standard output"},
    {"-d", "OUTDIR", "render every song given into OUTDIR/NAME.EXT (EXT from --format, else wav)"},
    {"-j", "N", "with -d: songs rendered at once, 1..64 (default: the number of processors)"},
    {"--format", "FMT", "wav, flac, ogg, opus or mp3, whatever the output's name says"},
    {"--bits", "N", "16 (default) or 24, for wav and flac"},
    {"--rate", "HZ", "output rate, 8000..192000 (default 44100; 48000 for opus)"},
    {"--loops", "N", "looping songs: play the loop N times, 1..1000 (default 2)"},
    {"--fade", "S", "fade-out seconds after the last loop, 0..600 (default 8 for looping songs)"},
    {"--seconds", "S", "render exactly S seconds from the start instead (no fade unless --fade)"},
    {"--start", "S", "begin S seconds into the song"},
    {"--fmmode", "M", "FM songs: 0 beeper, 1 OPN, 2 OPNA (default)"},
    {"--midimode", "M", "MIDI songs: the map the song is converted with, 0..19 (default 4)"},
    {"--monitor", "", "FM songs on the chip: publish the register monitor files while rendering"},
};

constexpr OptionRow kSmfOptions[] = {
    {"-o", "OUT.mid", "the Standard MIDI File to write"},
    {"--midimode", "M", "the map the song is converted with, 0..19 (default 4)"},
};

constexpr OptionRow kVgmOptions[] = {
    {"-o", "OUT.wav", "the WAV file to write"},
    {"--rate", "HZ", "output rate, 8000..192000 (default 44100)"},
    {"--rom", "FILE", "the chip's rhythm ROM (at most 256 KiB); without it the rhythm is silent"},
};

constexpr CommandTable kInfo{
    "info", "[--json] FILE...", "Shows what a song holds: kind, title, tracks, length and loop.",
    kInfoOptions,
    "FILE is an FM song (.fpy, .fpy2), a MIDI song (.mpy, .mpw2, .mpsmv) or a Standard MIDI\n"
    "File (.mid, .midi, .smf, or any file beginning with \"MThd\")."};

// The line breaks and indents in the notes are printed unchanged. The printer adds a blank line
// before them and a newline after, so the last line ends without one.
constexpr CommandTable kRender{
    "render", "FILE -o OUT [options] | FILE... -d OUTDIR [-j N] [options]",
    "Renders songs to sound files through the plug-in.", kRenderOptions,
    "How much is rendered:\n"
    "  A looping song plays its intro, its loop --loops times, then fades out over --fade\n"
    "  seconds. A song that ends plays to its end and on until its last notes have died\n"
    "  away (0.1 s below -90 dBFS, at most 10 s more). --seconds renders an exact stretch.\n"
    "Output: wav (RF64 when the sound passes 4 GiB), flac, ogg (Vorbis), opus, mp3. Files\n"
    "are written under a temporary name and renamed when complete.\n"
    "With -d, a failed song does not stop the others; the exit status is 1 when any failed."};

// Empty notes make the help end after the option list.
constexpr CommandTable kSmf{"smf", "FILE -o OUT.mid [--midimode M]",
                            "Writes the Standard MIDI File a MIDI song is converted into.",
                            kSmfOptions, ""};

constexpr CommandTable kVgm{"vgm", "FILE.vgm|FILE.vgz -o OUT.wav [--rate HZ] [--rom FILE]",
                            "Plays the YM2608/YM2203 part of a VGM log on the chip emulation.",
                            kVgmOptions, ""};

// The general help lists the commands in this order. Running a command goes through a separate
// list in main.cpp, so a new command needs an entry in both.
constexpr const CommandTable* kAll[] = {&kInfo, &kRender, &kSmf, &kVgm};

}  // namespace

const CommandTable& info_table() {
    return kInfo;
}
const CommandTable& render_table() {
    return kRender;
}
const CommandTable& smf_table() {
    return kSmf;
}
const CommandTable& vgm_table() {
    return kVgm;
}
std::span<const CommandTable* const> all_command_tables() {
    return kAll;
}

}  // namespace cli
