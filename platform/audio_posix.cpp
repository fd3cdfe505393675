// Decoding audio files of other formats with libsndfile, to 16-bit mono.
#include <sndfile.h>

#include "platform/platform.h"

namespace platform {
namespace {

constexpr int kMaxChannels = 8;
constexpr int kMinRate = 8000;
constexpr size_t kMaxSamples = 28'800'000;  // mono samples kept per file
constexpr sf_count_t kChunkFrames = 4096;

class SoundFile {
  public:
    explicit SoundFile(const std::string& path) : file_(sf_open(path.c_str(), SFM_READ, &info_)) {}
    ~SoundFile() {
        if (file_ != nullptr) sf_close(file_);
    }
    SoundFile(const SoundFile&) = delete;
    SoundFile& operator=(const SoundFile&) = delete;

    bool is_open() const { return file_ != nullptr; }
    const SF_INFO& info() const { return info_; }
    sf_count_t read(short* buffer, sf_count_t frames) {
        return sf_readf_short(file_, buffer, frames);
    }

  private:
    // Must stay declared before file_: members are initialised in this order, so a later info_
    // would be zeroed again after sf_open had filled it in.
    SF_INFO info_{};
    SNDFILE* file_;
};

}  // namespace

bool decode_audio_file(std::u16string_view path, DecodedAudio& out) {
    SoundFile file(utf16_to_utf8(path));
    if (!file.is_open()) return false;
    const int channels = file.info().channels;
    if (channels < 1 || channels > kMaxChannels || file.info().samplerate < kMinRate) {
        return false;
    }

    std::vector<int16_t> samples;
    // Reads count frames, not values, so the buffer needs kChunkFrames times the channel count.
    std::vector<short> chunk(static_cast<size_t>(kChunkFrames * channels));
    while (samples.size() < kMaxSamples) {
        const sf_count_t frames = file.read(chunk.data(), kChunkFrames);
        // Zero ends the loop at the end of the file; whatever was decoded up to then is kept.
        if (frames <= 0) break;
        // The cap is tested for each frame as well, so a chunk that crosses it is cut at exactly
        // kMaxSamples.
        for (sf_count_t f = 0; f < frames && samples.size() < kMaxSamples; ++f) {
            // Eight channels at -32768 add up to -262144, which needs the 32 bits; the mean fits
            // 16 again. Stereo -3 and 0 give -1.
            int32_t sum = 0;
            for (int c = 0; c < channels; ++c) sum += chunk[static_cast<size_t>(f * channels + c)];
            samples.push_back(static_cast<int16_t>(sum / channels));  // rounds toward zero
        }
    }
    if (samples.empty()) return false;
    out.samples = std::move(samples);
    out.rate = static_cast<uint32_t>(file.info().samplerate);
    return true;
}

}  // namespace platform
