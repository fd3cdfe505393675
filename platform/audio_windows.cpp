// Decoding audio files of any format Windows can read, through the Media
// Foundation source reader, into mono 16-bit samples.
#include <windows.h>
// clang-format off
#include <mfapi.h>
#include <mfidl.h>
#include <mfreadwrite.h>
// clang-format on

#include <cstring>
#include <new>

#include "platform/platform.h"
#include "platform/platform_windows.h"

namespace platform {
namespace {

// The reader stops collecting at this many mono samples (10 minutes at 48 kHz).
constexpr size_t kMaxDecodedSamples = 28'800'000;
constexpr UINT32 kMaxChannels = 8;
constexpr UINT32 kMinRate = 8000;

// Holds one COM reference and releases it when the scope ends.
template <typename T>
class ComRef {
  public:
    ComRef() = default;
    ComRef(const ComRef&) = delete;
    ComRef& operator=(const ComRef&) = delete;
    ~ComRef() {
        if (pointer_ != nullptr) pointer_->Release();
    }
    T* operator->() const { return pointer_; }
    T* get() const { return pointer_; }
    T** put() { return &pointer_; }

  private:
    T* pointer_ = nullptr;
};

// COM for this thread in the multithreaded model. A thread the host already
// set up in another model is used as it is, and then left alone at the end.
class ComScope {
  public:
    ComScope() {
        HRESULT result = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        initialised_ = SUCCEEDED(result);
        usable_ = initialised_ || result == RPC_E_CHANGED_MODE;
    }
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;
    ~ComScope() {
        if (initialised_) CoUninitialize();
    }
    bool usable() const { return usable_; }

  private:
    bool initialised_ = false;
    bool usable_ = false;
};

class MediaFoundationScope {
  public:
    MediaFoundationScope() : started_(SUCCEEDED(MFStartup(MF_VERSION, MFSTARTUP_FULL))) {}
    MediaFoundationScope(const MediaFoundationScope&) = delete;
    MediaFoundationScope& operator=(const MediaFoundationScope&) = delete;
    ~MediaFoundationScope() {
        if (started_) MFShutdown();
    }
    bool started() const { return started_; }

  private:
    bool started_;
};

constexpr DWORD kFirstAudioStream = static_cast<DWORD>(MF_SOURCE_READER_FIRST_AUDIO_STREAM);

// Asks the reader for 16-bit PCM on the first audio stream.
bool request_pcm16(IMFSourceReader* reader) {
    ComRef<IMFMediaType> type;
    if (FAILED(MFCreateMediaType(type.put()))) return false;
    if (FAILED(type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio))) return false;
    if (FAILED(type->SetGUID(MF_MT_SUBTYPE, MFAudioFormat_PCM))) return false;
    if (FAILED(type->SetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, 16))) return false;
    return SUCCEEDED(reader->SetCurrentMediaType(kFirstAudioStream, nullptr, type.get()));
}

// The channel count and rate the reader settled on, within what we accept.
bool read_output_format(IMFSourceReader* reader, UINT32& channels, UINT32& rate) {
    ComRef<IMFMediaType> type;
    if (FAILED(reader->GetCurrentMediaType(kFirstAudioStream, type.put()))) return false;
    if (FAILED(type->GetUINT32(MF_MT_AUDIO_NUM_CHANNELS, &channels))) return false;
    if (FAILED(type->GetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, &rate))) return false;
    // The frames below are read as 16-bit values: any other width would be noise.
    UINT32 bits = 16;
    if (SUCCEEDED(type->GetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, &bits)) && bits != 16) return false;
    return channels >= 1 && channels <= kMaxChannels && rate >= kMinRate;
}

// Appends the mean of each frame's channels (rounded toward zero), up to the cap.
// The buffer's bytes are copied value by value: nothing promises 2-byte alignment.
void append_mono(const BYTE* bytes, size_t frames, UINT32 channels, std::vector<int16_t>& out) {
    for (size_t frame = 0; frame < frames && out.size() < kMaxDecodedSamples; ++frame) {
        int32_t sum = 0;
        for (UINT32 channel = 0; channel < channels; ++channel) {
            int16_t value;
            std::memcpy(&value, bytes + (frame * channels + channel) * 2, 2);
            sum += value;
        }
        out.push_back(static_cast<int16_t>(sum / static_cast<int32_t>(channels)));
    }
}

bool append_sample(IMFSample* sample, UINT32 channels, std::vector<int16_t>& out) {
    ComRef<IMFMediaBuffer> buffer;
    if (FAILED(sample->ConvertToContiguousBuffer(buffer.put()))) return false;
    BYTE* data = nullptr;
    DWORD length = 0;
    if (FAILED(buffer->Lock(&data, nullptr, &length))) return false;
    size_t frames = length / 2 / channels;
    append_mono(data, frames, channels, out);
    buffer->Unlock();
    return true;
}

void read_all_samples(IMFSourceReader* reader, UINT32 channels, std::vector<int16_t>& out) {
    while (out.size() < kMaxDecodedSamples) {
        DWORD flags = 0;
        LONGLONG timestamp = 0;
        ComRef<IMFSample> sample;
        if (FAILED(reader->ReadSample(kFirstAudioStream, 0, nullptr, &flags, &timestamp,
                                      sample.put())))
            return;
        if (flags & MF_SOURCE_READERF_ERROR) return;
        // A sample that arrives together with the end flag still holds audio.
        if (sample.get() != nullptr && !append_sample(sample.get(), channels, out)) return;
        if (flags & MF_SOURCE_READERF_ENDOFSTREAM) return;
    }
}

bool decode_with_media_foundation(const std::wstring& path, DecodedAudio& out) {
    ComScope com;
    if (!com.usable()) return false;
    MediaFoundationScope media_foundation;
    if (!media_foundation.started()) return false;

    ComRef<IMFSourceReader> reader;
    if (FAILED(MFCreateSourceReaderFromURL(path.c_str(), nullptr, reader.put()))) return false;
    if (!request_pcm16(reader.get())) return false;
    UINT32 channels = 0;
    UINT32 rate = 0;
    if (!read_output_format(reader.get(), channels, rate)) return false;

    std::vector<int16_t> samples;
    read_all_samples(reader.get(), channels, samples);
    if (samples.empty()) return false;
    out.samples = std::move(samples);
    out.rate = rate;
    return true;
}

}  // namespace

bool decode_audio_file(std::u16string_view path, DecodedAudio& out) {
    std::wstring win32_path = to_win32_path(path);
    if (win32_path.empty()) return false;
    try {
        return decode_with_media_foundation(win32_path, out);
    } catch (const std::bad_alloc&) {
        return false;  // out of memory for the samples: this file fails, nothing else
    }
}

}  // namespace platform
