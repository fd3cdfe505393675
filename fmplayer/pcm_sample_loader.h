// Loads the external samples an FM song names into its sample slots, looking names up in
// the song's folder.
#pragma once

#include <string>
#include <string_view>

#include "fmplayer/pcm_sample.h"

class PcmSampleLoader {
  public:
    explicit PcmSampleLoader(std::u16string_view sample_folder);

    // Decodes the file the name bytes stand for into the slot. When the name is not valid
    // text, the file is missing or not a regular file, or it cannot be decoded, the slot
    // keeps what it had and the result is false.
    bool load(std::string_view name_bytes, PcmSampleSlot& slot);

    const std::u16string& sample_folder() const { return sample_folder_; }

  private:
    std::u16string sample_folder_;
};
