#include "fmplayer/sample_load_commands.h"

namespace fmplayer {

void SampleLoadCommands::load(uint32_t command_position, std::string_view name,
                              PcmSampleSlot& slot) {
    if (prepared_) {
        const auto prepared = prepared_loads_.find(command_position);
        if (prepared != prepared_loads_.end() && prepared->second) slot.sample = prepared->second;
        return;
    }
    const bool loaded = loader_.load(name, slot);
    if (measuring_) prepare(command_position, slot, loaded);
}

// Each command is kept once; a sample several commands load is counted once against the
// limit. Past the limit a command keeps nothing and loads nothing in playback.
void SampleLoadCommands::prepare(uint32_t command_position, const PcmSampleSlot& slot,
                                 bool loaded) {
    if (prepared_loads_.contains(command_position)) return;
    std::shared_ptr<const PcmSample> sample = loaded ? slot.sample : nullptr;
    if (sample && !prepared_samples_.contains(sample.get())) {
        if (prepared_sample_values_ + sample->samples.size() > kMaxPreparedSamples) {
            sample = nullptr;
        } else {
            prepared_sample_values_ += sample->samples.size();
            prepared_samples_.insert(sample.get());
        }
    }
    prepared_loads_.emplace(command_position, std::move(sample));
}

}  // namespace fmplayer
