/*
 * Plays the host for the plug-in: it supplies the configuration and song file objects the plug-in
 * calls back into, creates the module and opens decoders. At construction the module asks the host
 * object for a provider, and the provider for the configuration. Songs then go through the module
 * in open, while open_smf builds a decoder directly on the same configuration. Settings therefore
 * live in one ConfigValues, shared by both ways.
 */
#include "cli/plugin_host.h"

#include <cstring>
#include <new>

#include "platform/platform.h"
#include "plugin/decoder.h"
#include "song/song_image.h"

namespace cli {

void HMX_CALL ConfigValues::SetInt(const char16_t*, const char16_t* key, int32_t value) {
    if (key != nullptr) values_[key] = value;
}

int32_t HMX_CALL ConfigValues::GetInt(const char16_t* section, const char16_t* key,
                                      int32_t fallback) {
    // Answers only for the plug-in's own section; elsewhere, and for a setting nobody stored, the
    // caller's fallback comes back, so the plug-in's defaults hold.
    if (section == nullptr || key == nullptr || std::u16string_view(section) != u"qzvestra") {
        return fallback;
    }
    const auto it = values_.find(key);
    return it == values_.end() ? fallback : it->second;
}

// No texts are stored, so the answer is the fallback, cut to fit. The size is in bytes and the
// result is the bytes needed with the terminator, even when cut: "abc" into 4 bytes writes "a" and
// a terminator and returns 8.
uint32_t HMX_CALL ConfigValues::GetText(const char16_t*, const char16_t*, char16_t* buffer,
                                        uint32_t size_bytes, const char16_t* fallback) {
    const std::u16string_view text = fallback ? fallback : u"";
    const uint32_t capacity = size_bytes / 2;
    if (buffer != nullptr && capacity > 0) {
        const size_t n = text.size() < capacity - 1 ? text.size() : capacity - 1;
        std::memcpy(buffer, text.data(), 2 * n);
        buffer[n] = 0;
    }
    return static_cast<uint32_t>(2 * text.size() + 2);
}

SongFile::SongFile(std::vector<uint8_t> bytes, std::u16string path)
    : bytes_(std::move(bytes)), path_(std::move(path)) {
    // Both separators count, so "songs/a.fpy" and "songs\a.fpy" give "a.fpy"; a path without one
    // is the name itself.
    const size_t slash = path_.find_last_of(u"/\\");
    name_ = slash == std::u16string::npos ? path_ : path_.substr(slash + 1);
}

uint32_t HMX_CALL SongFile::Read(void* buffer, uint32_t count) {
    // Seek may leave the position past the end; this test turns that into a read of 0 bytes and
    // keeps the subtraction below from wrapping.
    if (buffer == nullptr || position_ >= bytes_.size()) return 0;
    const uint64_t left = bytes_.size() - position_;
    const uint32_t n = static_cast<uint32_t>(count < left ? count : left);
    std::memcpy(buffer, bytes_.data() + position_, n);
    position_ += n;
    return n;
}

// Origin 1 counts from the current position, 2 from the end, and other values from the start. In a
// file of 100 bytes, offset -10 from the end gives 90. A target before the start is refused and
// the position stays.
int32_t HMX_CALL SongFile::Seek(int64_t offset, uint32_t origin) {
    const int64_t base = origin == 1   ? static_cast<int64_t>(position_)
                         : origin == 2 ? static_cast<int64_t>(bytes_.size())
                                       : 0;
    if (base + offset < 0) return 0;
    position_ = static_cast<uint64_t>(base + offset);
    return 1;
}

// The capacity counts 16-bit units including the terminator. A longer name is cut and still
// reported as success.
int32_t HMX_CALL SongFile::GetFileName(char16_t* buffer, uint32_t capacity) {
    if (buffer == nullptr || capacity == 0) return 0;
    const size_t n = name_.size() < capacity - 1 ? name_.size() : capacity - 1;
    std::memcpy(buffer, name_.data(), 2 * n);
    buffer[n] = 0;
    return 1;
}

// The path is lent, not copied: the pointer is valid while this object lives.
int32_t HMX_CALL SongFile::GetRealFileName(const char16_t** path) {
    if (path == nullptr) return 0;
    *path = path_.c_str();
    return 1;
}

// The provider hands the plug-in the tool's configuration.
class PluginHost::Provider final : public plugin::HmxHeldObject<plugin::IHmxProvider> {
  public:
    explicit Provider(ConfigValues& config) : config_(config) {}
    plugin::HmxStatus HMX_CALL CreateObject(const plugin::HmxGuid& iid, const plugin::HmxGuid*,
                                            const uint32_t*, uint32_t, uint32_t,
                                            void** out) override {
        if (out == nullptr) return plugin::kHmxInvalidArg;
        *out = nullptr;
        // The configuration is the one object on offer. The output was cleared first, so a refused
        // request leaves null behind.
        if (!(iid == plugin::kIidHmxConfig)) return plugin::kHmxNoInterface;
        config_.AddRef();
        *out = static_cast<plugin::IHmxConfig*>(&config_);
        return plugin::kHmxOk;
    }

  private:
    ConfigValues& config_;
};

class PluginHost::HostObject final : public plugin::HmxHeldObject<plugin::IHmxUnknown> {
  public:
    explicit HostObject(Provider& provider) : provider_(provider) {}
    // The provider is a separate object, so its interface is answered here and other requests go
    // to the base class.
    plugin::HmxStatus HMX_CALL QueryInterface(const plugin::HmxGuid& iid, void** out) override {
        if (out != nullptr && iid == plugin::kIidHmxProvider) {
            provider_.AddRef();
            *out = static_cast<plugin::IHmxProvider*>(&provider_);
            return plugin::kHmxOk;
        }
        return plugin::HmxHeldObject<plugin::IHmxUnknown>::QueryInterface(iid, out);
    }

  private:
    Provider& provider_;
};

PluginHost::PluginHost() {
    // The tool writes no register monitor files unless asked to (render --monitor).
    config_.set(u"monitor", 0);
    // These two exist only until the constructor returns. The configuration they lead to is a
    // member declared before module_, so it is destroyed after the module.
    Provider provider(config_);
    HostObject host(provider);
    void* out = nullptr;
    // On failure module_ stays empty: ok() is then false, and open and module_text return empty
    // results.
    if (hmx_CreateInstance(&plugin::kIidHmxDecoderModule, &out, &host) == plugin::kHmxOk) {
        module_ = plugin::ComRef<plugin::IHmxDecoderModule>::adopt(
            static_cast<plugin::IHmxDecoderModule*>(out));
    }
}

PluginHost::~PluginHost() = default;

plugin::ComRef<plugin::QzVestraDecoder> PluginHost::open(SongFile& file, uint32_t rate) {
    if (!module_) return {};
    plugin::HmxSongInfo format{};
    format.size = sizeof(format);
    format.sample_rate = rate;
    plugin::IHmxDecoder* decoder = nullptr;
    if (module_->Open(rate != 0 ? &format : nullptr, &file, nullptr, &decoder) == 0) {
        return {};
    }
    return plugin::ComRef<plugin::QzVestraDecoder>::adopt(
        static_cast<plugin::QzVestraDecoder*>(decoder));
}

// Does not go through module_, so it does not depend on the module having been created. Rate 0
// selects the decoder's default rate.
plugin::ComRef<plugin::QzVestraDecoder> PluginHost::open_smf(const std::vector<uint8_t>& bytes,
                                                             uint32_t rate) {
    // Checked before the size is narrowed to 32 bits for play_midi_file.
    if (bytes.size() > plugin::QzVestraDecoder::kMidiFileCapacity) return {};
    auto decoder = plugin::ComRef<plugin::QzVestraDecoder>::adopt(
        new (std::nothrow) plugin::QzVestraDecoder(&config_));
    if (!decoder) return {};
    bool playing = false;
    try {
        // An exception while starting counts as a refusal, so the caller sees the same null as for
        // a file that does not play.
        playing = decoder->play_midi_file(bytes.data(), static_cast<uint32_t>(bytes.size()),
                                          rate != 0 ? rate : plugin::QzVestraDecoder::kDefaultRate);
    } catch (...) {
        playing = false;
    }
    if (!playing) return {};
    return decoder;
}

std::string PluginHost::module_text() const {
    const plugin::HmxModuleInfo* info = nullptr;
    if (!module_ || module_->GetModuleInfo(&info) != plugin::kHmxOk || info == nullptr) return {};
    std::string text;
    if (info->description != nullptr) text += platform::utf16_to_utf8(info->description);
    if (info->information != nullptr) {
        if (!text.empty()) text += "\n";
        text += platform::utf16_to_utf8(info->information);
    }
    return text;
}

// Select returns 0 on failure, and out is then left as it was. The values are copied, so out does
// not depend on the decoder's record.
bool read_song_length(plugin::IHmxDecoder* decoder, SongLength& out) {
    const plugin::HmxSongInfo* info = nullptr;
    if (decoder == nullptr || decoder->Select(0, &info) == 0 || info == nullptr) return false;
    out.rate = info->sample_rate;
    // Counted in units of 100 ns: 2 seconds are 20,000,000, which frames() turns into 88,200 at
    // 44,100 Hz.
    out.length_100ns = info->length_100ns;
    return true;
}

}  // namespace cli
