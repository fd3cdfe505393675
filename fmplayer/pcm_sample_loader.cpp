#include "fmplayer/pcm_sample_loader.h"

#include <memory>

PcmSampleLoader::PcmSampleLoader(std::u16string_view sample_folder)
    : sample_folder_(sample_folder.substr(0, kPcmPathUnits)) {}

bool PcmSampleLoader::load(std::string_view name_bytes, PcmSampleSlot& slot) {
    if (name_bytes.empty()) return false;
    const std::optional<std::u16string> name = pcm_sample_name(name_bytes);
    if (!name || name->empty()) return false;
    const std::u16string path = pcm_sample_path(*name, sample_folder_);
    auto decoded = std::make_shared<PcmSample>();
    if (!decode_pcm_file(path, *decoded)) return false;
    slot.sample = std::move(decoded);
    return true;
}
