#include "fmplayer/pcm_sample_loader.h"

#include <algorithm>

namespace fmplayer {

// The folder is kept whole: cut short, it could only name some other folder.
PcmSampleLoader::PcmSampleLoader(std::u16string_view sample_folder)
    : sample_folder_(sample_folder) {}

bool PcmSampleLoader::load(std::string_view name_bytes, PcmSampleSlot& slot) {
    if (name_bytes.empty()) return false;
    const std::optional<std::u16string> name = pcm_sample_name(name_bytes);
    if (!name || name->empty()) return false;
    std::shared_ptr<const PcmSample> sample = decode(pcm_sample_path(*name, sample_folder_));
    if (!sample) return false;
    slot.sample = std::move(sample);
    return true;
}

std::shared_ptr<const PcmSample> PcmSampleLoader::decode(const std::u16string& path) {
    // Folders, devices and missing files are refused before any decoder sees them.
    platform::FileStamp stamp;
    if (!platform::file_stamp(path, stamp)) return nullptr;

    auto known = std::find_if(remembered_.begin(), remembered_.end(),
                              [&](const Remembered& r) { return r.path == path; });
    if (known != remembered_.end()) {
        if (known->stamp == stamp) return known->sample;
        remembered_.erase(known);
    }

    ++decode_count_;
    auto decoded = std::make_shared<PcmSample>();
    std::shared_ptr<const PcmSample> result;
    if (decode_pcm_file(path, *decoded)) result = std::move(decoded);
    remembered_.push_back({path, stamp, result});
    forget_idle_decodes();
    return result;
}

// Keeps memory bounded: the oldest decodes that no slot holds go first. The newest entry is
// about to be handed to a slot, so it always stays.
void PcmSampleLoader::forget_idle_decodes() {
    auto idle = [](const Remembered& r) { return !r.sample || r.sample.use_count() == 1; };
    uint64_t idle_samples = 0;
    for (const Remembered& r : remembered_) {
        if (r.sample && idle(r)) idle_samples += r.sample->samples.size();
    }
    for (size_t i = 0; i + 1 < remembered_.size();) {
        const bool over = idle_samples > kMaxIdleSamples || remembered_.size() > kMaxRemembered;
        if (!over) break;
        if (idle(remembered_[i])) {
            if (remembered_[i].sample) idle_samples -= remembered_[i].sample->samples.size();
            remembered_.erase(remembered_.begin() + static_cast<std::ptrdiff_t>(i));
        } else {
            ++i;
        }
    }
}

}  // namespace fmplayer
