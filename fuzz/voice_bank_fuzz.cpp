// The voice bank reader, and notes on the voices it accepted.
#include <string_view>

#include "fuzz/fuzz_host.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_host::play_voice_bank({reinterpret_cast<const char*>(data), size});
    return 0;
}
