// The rhythm samples' WAV reader.
#include <array>

#include "fmplayer/rhythm_sources.h"
#include "fmplayer/rhythm_wav_reader.h"

using namespace fmplayer;

// Parses each input into one static buffer that is kept between calls, passing its size as the
// limit on samples written.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static std::array<int16_t, RhythmSlot::kCapacity> samples;
    RhythmWavInfo info;
    parse_rhythm_wav({data, size}, samples.data(), static_cast<uint32_t>(samples.size()), info);
    return 0;
}
