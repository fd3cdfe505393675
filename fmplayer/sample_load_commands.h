// What the load commands of an FM song's extra tracks put into the sample slots.
//
// The length measurement, which runs when the song opens, decodes every file the load
// commands name, once, and keeps the result by command: when it has ended, load commands
// take their samples from there and never touch a file again, so ticks in playback (and
// seeks) do no file work. A load command first reached after the measured length (past its
// tick limit) leaves its slot as it is. Until a measurement has ended (a player driven on
// its own), loads decode as they run.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "fmplayer/pcm_sample.h"
#include "fmplayer/pcm_sample_loader.h"

namespace fmplayer {

class SampleLoadCommands {
  public:
    // Decoded sample values the song's load commands may keep ready (128 MiB).
    static constexpr uint64_t kMaxPreparedSamples = uint64_t{64} << 20;

    explicit SampleLoadCommands(std::u16string_view sample_folder) : loader_(sample_folder) {}

    void set_measuring(bool on) {
        if (measuring_ && !on) prepared_ = true;
        measuring_ = on;
    }
    // Runs the load command at command_position, which names its file by `name`.
    void load(uint32_t command_position, std::string_view name, PcmSampleSlot& slot);

    const PcmSampleLoader& loader() const { return loader_; }

  private:
    // Keeps what the command put into the slot (nothing when it loaded nothing).
    void prepare(uint32_t command_position, const PcmSampleSlot& slot, bool loaded);

    PcmSampleLoader loader_;
    std::unordered_map<uint32_t, std::shared_ptr<const PcmSample>> prepared_loads_;
    std::unordered_set<const PcmSample*> prepared_samples_;
    uint64_t prepared_sample_values_ = 0;
    bool prepared_ = false;
    bool measuring_ = false;
};

}  // namespace fmplayer
