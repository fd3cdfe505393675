// The Standard MIDI File loader and the sequencer playing into the synthesizers.
#include "fuzz/fuzz_host.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_host::play_smf({data, size});
    return 0;
}
