// Loads the external samples an FM song names into its sample slots, looking names up in
// the song's folder.
//
// A song loads its samples again on every pass (the length measurement, playback, every
// seek), so decoded files are kept by path and reused while the file's size and
// last-write time stay the same: the slot gets exactly what decoding again would give.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fmplayer/pcm_sample.h"
#include "platform/platform.h"

namespace fmplayer {

class PcmSampleLoader {
  public:
    // Decoded samples that no slot holds any more are kept up to this many.
    static constexpr uint64_t kMaxIdleSamples = 16u << 20;
    static constexpr size_t kMaxRemembered = 256;

    explicit PcmSampleLoader(std::u16string_view sample_folder);

    // Decodes the file the name bytes stand for into the slot. When the name is not valid
    // text, the file is missing or not a regular file, or it cannot be decoded, the slot
    // keeps what it had and the result is false.
    bool load(std::string_view name_bytes, PcmSampleSlot& slot);

    const std::u16string& sample_folder() const { return sample_folder_; }
    // Files actually decoded so far (tests).
    uint32_t decode_count() const { return decode_count_; }

  private:
    struct Remembered {
        std::u16string path;
        platform::FileStamp stamp;
        std::shared_ptr<const PcmSample> sample;  // null: the file could not be decoded
    };

    std::shared_ptr<const PcmSample> decode(const std::u16string& path);
    void forget_idle_decodes();

    std::u16string sample_folder_;
    std::vector<Remembered> remembered_;  // oldest first
    uint32_t decode_count_ = 0;
};

}  // namespace fmplayer
