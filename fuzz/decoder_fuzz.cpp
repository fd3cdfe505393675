// The whole plug-in, as a host drives it: the bytes opened once on each road, as an FM song
// and as a MIDI song. Which of the road's extensions names the file follows from the
// input's length, so that mutations reach every extension.
#include "fuzz/fuzz_host.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static constexpr const char16_t* kFmExtensions[] = {u".fpy", u".fpy2"};
    static constexpr const char16_t* kMidiExtensions[] = {u".mpy", u".mpw2", u".mpsmv"};
    fuzz_host::play_through_decoder({data, size}, kFmExtensions[size % 2]);
    fuzz_host::play_through_decoder({data, size}, kMidiExtensions[size % 3]);
    return 0;
}
