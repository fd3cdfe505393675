// External audio samples named by an FM song's extra tracks: the decoded mono samples,
// the 128 slots they are loaded into, and turning a name stored in a song into a path.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fmplayer {

struct PcmSample {
    std::vector<int16_t> samples;  // mono
    uint32_t rate = 0;             // samples per second
};

// A slot shares its decoded sample, so that a cache and several slots may hold the same one.
struct PcmSampleSlot {
    std::shared_ptr<const PcmSample> sample;

    bool holds_samples() const { return sample && !sample->samples.empty(); }
    uint32_t rate() const { return sample ? sample->rate : 0; }
};

inline constexpr int kPcmSlotCount = 128;
// Longest sample name kept, in UTF-16 units.
inline constexpr size_t kPcmPathUnits = 259;

// The name bytes as text: UTF-8 when they are valid UTF-8, else Shift-JIS; nothing when
// neither fits. The name ends at its first zero unit and keeps at most 259 units.
std::optional<std::u16string> pcm_sample_name(std::string_view name_bytes);

// Where the file of a name lies: the name itself when it is absolute (a drive letter and
// colon, or a leading separator) or there is no folder, else the name inside the folder.
std::u16string pcm_sample_path(std::u16string_view name, std::u16string_view sample_folder);

// Whether the own WAV reader takes the path: its text from the last "." is ".wav" in any case.
bool is_wav_path(std::u16string_view path);

// Decodes a file into mono samples with the reader its extension picks.
bool decode_pcm_file(std::u16string_view path, PcmSample& out);

}  // namespace fmplayer
