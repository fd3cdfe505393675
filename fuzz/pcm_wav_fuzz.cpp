// The WAV reader of the external samples FM songs name.
#include "fmplayer/pcm_wav_reader.h"

using namespace fmplayer;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    PcmSample sample;
    parse_pcm_wav({data, size}, sample);
    return 0;
}
