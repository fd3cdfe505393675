// MIDI song conversion, its result loaded by the sequencer as the decoder loads it. The map
// family follows from the input's length, so that mutations reach every family. Like a
// decoder, the target keeps its conversion storage and output buffer from one conversion
// to the next.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "midiconv/midi_song_converter.h"
#include "sequencer/smf_sequencer.h"

using namespace sequencer;
using namespace midiconv;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static constexpr MidiMapFamily kFamilies[] = {MidiMapFamily::Map55, MidiMapFamily::Gs,
                                                  MidiMapFamily::Xg, MidiMapFamily::Gm};
    static MidiConversionStorage storage;
    static std::vector<uint8_t> file(MidiSongConverter::kOutputCapacity);
    static SmfSequencer sequencer;

    song::SongImage image;
    if (!image.load(data, static_cast<uint32_t>(size), song::song_kind_for_unknown_extension(data, size)))
        return 0;
    uint32_t length = 0;
    if (!MidiSongConverter::convert(image, kFamilies[size % 4], 0, storage, file.data(),
                                    static_cast<int32_t>(file.size()), &length)) {
        return 0;
    }
    // Everything the converter writes must be a file the sequencer accepts.
    if (!sequencer.load(file.data(), length)) {
        std::fprintf(stderr, "the sequencer refused the converted file: %s\n",
                     sequencer.last_error());
        std::abort();
    }
    sequencer.find_marker_time("loopStart");
    sequencer.find_marker_time("loopEnd");
    sequencer.length();
    return 0;
}
