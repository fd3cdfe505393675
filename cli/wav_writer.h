// Writes 16-bit stereo PCM into a WAV file, fixing the sizes in the header at the end.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace cli {

class WavWriter {
  public:
    WavWriter() = default;
    ~WavWriter();
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;

    bool open(const std::string& path, uint32_t rate);
    bool write(const int16_t* frames, uint32_t count);  // interleaved stereo frames
    // Completes the header; false when anything failed since open.
    bool finish();
    uint64_t frames_written() const { return frames_; }

  private:
    bool write_header(uint32_t data_bytes);

    std::FILE* file_ = nullptr;
    uint32_t rate_ = 0;
    uint64_t frames_ = 0;
    bool failed_ = false;
};

}  // namespace cli
