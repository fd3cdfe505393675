// Renders one song into one output as the render command's options ask: the song's road
// is checked against the options, the decoder plays it by the render plan, and the sound
// goes to the sink.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "cli/audio_output.h"
#include "cli/render_plan.h"

namespace cli {

struct RenderRequest {
    std::string input;
    std::string output;                 // a file, or "-"
    std::optional<AudioFormat> format;  // else by the output's extension
    int bits = 16;
    std::optional<uint32_t> rate;
    std::optional<int32_t> fmmode;
    std::optional<int32_t> midimode;
    bool monitor = false;
    PlanRequest plan;
};

struct RenderResult {
    uint64_t frames = 0;
    uint32_t rate = 0;
};

// Called now and then with the frames written and the most that may come.
using ProgressFn = std::function<void(uint64_t done, uint64_t total)>;

// The output format a request ends up with; false with a message when none fits.
bool choose_format(const RenderRequest& request, AudioFormat& format, std::string& error);

// False with a one-line message (without the command's name) when anything fails; no
// output file is left behind then.
bool render_song(const RenderRequest& request, RenderResult& result, std::string& error,
                 const ProgressFn& progress = {});

}  // namespace cli
