// Playing the YM2608 and YM2203 parts of VGM register logs through our chip emulation.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "song/output_rate.h"

namespace cli {

namespace vgm {

struct RenderOptions {
    uint32_t rate = song::kDefaultOutputRate;  // output frames per second, 8000..192000
    std::vector<uint8_t> rhythm_rom;           // the chip's rhythm ROM (empty: silent rhythm)
    double max_seconds = 1800;                 // playback stops here even if the log goes on
};

// The largest rhythm ROM the chip can address.
inline constexpr size_t kRhythmRomMax = 256u << 10;

// Receives the output in blocks of interleaved 16-bit stereo frames.
using FrameSink = std::function<void(const int16_t* frames, size_t count)>;

struct RenderSummary {
    uint64_t frames = 0;
    std::string warning;  // why playback stopped early, if it did
};

// Plays a .vgm (or gzip-compressed .vgz) image. Returns false with a message in `error`
// when the data is not a playable VGM file at all.
bool render(std::span<const uint8_t> file, const RenderOptions& options, const FrameSink& sink,
            RenderSummary& summary, std::string& error);

}  // namespace vgm

}  // namespace cli
