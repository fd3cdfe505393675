/*
 * Turns a song's timing and the user's wishes into frame positions: where to start, where to seek,
 * where the fade begins and where the output ends. plan_render converts seconds to frames at the
 * song's rate and picks one of three endings: an exact stretch, a counted number of loops, or the
 * song's own end with an optional tail. fade_gain is independent of the plan and gives the curve
 * for the frames between fade_start and end.
 */
#include "cli/render_plan.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace cli {
namespace {

uint64_t frames_of(double seconds, uint32_t rate) {
    return static_cast<uint64_t>(std::llround(seconds * rate));
}

std::string seconds_text(uint64_t frames, uint32_t rate) {
    char text[32];
    std::snprintf(text, sizeof(text), "%.3f s", static_cast<double>(frames) / rate);
    return text;
}

}  // namespace

bool plan_render(const SongTiming& song, const PlanRequest& request, RenderPlan& plan,
                 std::string& error) {
    plan = RenderPlan{};
    plan.start = frames_of(request.start_seconds, song.rate);
    const uint64_t pass = song.loops ? song.loop_end - song.loop_start : 0;
    uint64_t fade = 0;
    if (request.seconds) {
        plan.end = plan.start + frames_of(*request.seconds, song.rate);
        fade = frames_of(request.fade_seconds.value_or(0.0), song.rate);
    } else if (song.loops) {
        fade = frames_of(request.fade_seconds.value_or(kDefaultLoopFadeSeconds), song.rate);
        // A loop from 1 s to 10 s played twice with the default fade ends at 1 + 2 * 9 + 8 = 27 s.
        plan.end = song.loop_start + static_cast<uint64_t>(request.loops) * pass + fade;
    } else {
        plan.end = song.length;
        fade = frames_of(request.fade_seconds.value_or(0.0), song.rate);
        // A song that fades out on request has no tail to wait for.
        plan.tail = fade == 0;
        plan.max_tail = frames_of(kMaxTailSeconds, song.rate);
    }
    // A start exactly at the end is allowed when a tail follows, since the tail can still be
    // written.
    if (plan.start >= plan.end && !(plan.tail && plan.start == plan.end)) {
        error = "--start " + seconds_text(plan.start, song.rate) +
                " is past the end of the song (" + seconds_text(plan.end, song.rate) + ")";
        return false;
    }
    // min keeps the unsigned subtraction from wrapping when the fade is longer than everything
    // before end.
    plan.fade_start = plan.end - std::min(fade, plan.end);
    // A looping song repeats its loop: a start in a later pass is the same place in the first.
    plan.seek_target = plan.start;
    // With a loop from 1 s to 10 s, a start at 20 s seeks to 1 + (20 - 1) % 9 = 2 s.
    if (song.loops && pass > 0 && plan.start >= song.loop_end) {
        plan.seek_target = song.loop_start + (plan.start - song.loop_start) % pass;
    }
    return true;
}

double fade_gain(uint64_t k, uint64_t n) {
    if (n == 0 || k >= n) return 0.0;
    constexpr double kPi = 3.14159265358979323846;
    return 0.5 + 0.5 * std::cos(kPi * static_cast<double>(k) / static_cast<double>(n));
}

}  // namespace cli
