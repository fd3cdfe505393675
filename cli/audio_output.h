// Where rendered audio goes: a sound file chosen by its extension (or --format), written
// under a temporary name beside the target and renamed into place only when complete, or
// a WAV stream on standard output ("-").
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "song/output_rate.h"

namespace cli {

enum class AudioFormat { Wav, Flac, Ogg, Opus, Mp3 };

// "wav", "flac", "ogg", "opus", "mp3" (also as a file extension with its dot, any case).
std::optional<AudioFormat> audio_format_named(std::string_view name);
std::optional<AudioFormat> audio_format_of_path(std::string_view path);
const char* audio_format_name(AudioFormat format);
// The formats this build can write, as "wav, flac, ..." for messages and help.
std::string writable_formats();
bool format_available(AudioFormat format);
bool format_takes_bits(AudioFormat format, int bits);
// The output rates a format accepts when it cannot take every rate (Opus); 0 when any.
bool format_takes_rate(AudioFormat format, uint32_t rate);

// The file a path names once its links are followed (itself when it is no link); the file
// need not exist.
std::string followed_links(const std::string& path);

struct AudioTarget {
    std::string path;  // "-" for standard output
    AudioFormat format = AudioFormat::Wav;
    int bits = 16;
    uint32_t rate = song::kDefaultOutputRate;
    // An upper bound of the frames that will be written: decides between WAV and RF64
    // before the first byte, and refuses a stream that could not hold them.
    uint64_t max_frames = 0;
    // The exact count when known in advance (a stream's header then states it).
    std::optional<uint64_t> exact_frames;
};

class AudioSink {
  public:
    virtual ~AudioSink() = default;
    // Interleaved stereo samples at 24-bit scale (a 16-bit sample shifted left by 8).
    virtual bool write(const int32_t* samples, uint32_t frames) = 0;
    // Completes the file and moves it into place; false with a message on failure.
    virtual bool finish() = 0;
    const std::string& error() const { return error_; }

  protected:
    std::string error_;
};

// Null with a message in error when the target cannot be written (a directory, a folder
// that does not exist or is not writable, a format this build cannot write). A sink
// destroyed before finish() removes what it wrote.
std::unique_ptr<AudioSink> open_audio_sink(const AudioTarget& target, std::string& error);

}  // namespace cli
