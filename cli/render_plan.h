// The tool's rendering policy: how much of a song to render and how it ends. Looping songs
// play their intro, the loop a number of times and a fade-out; songs that end keep their
// release tail until it has died away; --seconds asks for an exact stretch instead.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "song/output_rate.h"

namespace cli {

// What the decoder tells about a song's time, in output frames.
struct SongTiming {
    uint32_t rate = song::kDefaultOutputRate;
    uint64_t length = 0;
    bool loops = false;
    uint64_t loop_start = 0;
    uint64_t loop_end = 0;
};

struct PlanRequest {
    int loops = 2;
    std::optional<double> fade_seconds;  // default: 8 s for looping songs, none otherwise
    std::optional<double> seconds;       // exact length from start
    double start_seconds = 0.0;
};

struct RenderPlan {
    uint64_t start = 0;        // first frame of the song that is written
    uint64_t seek_target = 0;  // where the decoder seeks to reach start
    uint64_t end = 0;          // the song's frame after the last one written (tail aside)
    uint64_t fade_start = 0;   // gain falls from 1 at fade_start to 0 at end
    bool tail = false;         // after end, go on until the release has died away
    uint64_t max_tail = 0;
    uint64_t frames_at_most() const { return end - start + (tail ? max_tail : 0); }
};

inline constexpr double kDefaultLoopFadeSeconds = 8.0;
inline constexpr double kMaxTailSeconds = 10.0;
inline constexpr double kTailSilenceSeconds = 0.1;
// Silence for a tail: every sample within this of zero (below -90 dBFS).
inline constexpr int32_t kTailSilenceLevel = 1;

// False with a message when the request does not fit the song (a start past its end).
bool plan_render(const SongTiming& song, const PlanRequest& request, RenderPlan& plan,
                 std::string& error);

// The fade's gain at frame k of n: a half cosine from 1 down to 0, smooth at both ends.
double fade_gain(uint64_t k, uint64_t n);

}  // namespace cli
