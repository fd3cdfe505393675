// The VGM log player (plain and gzip-compressed logs), a short span of each.
#include <string>

#include "cli/vgm_player.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    cli::vgm::RenderOptions options;
    options.max_seconds = 0.05;
    cli::vgm::RenderSummary summary;
    std::string error;
    cli::vgm::render(
        {data, size}, options, [](const int16_t*, size_t) {}, summary, error);
    return 0;
}
