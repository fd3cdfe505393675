// The vestra tool's side of the plug-in interface: a configuration store filled from the
// command line, a file object for the song, and the module created with hmx_CreateInstance.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "plugin/com_ref.h"
#include "plugin/hmx_unknown_impl.h"

namespace plugin {
class QzVestraDecoder;
}

namespace cli {

// The tool's objects live on the stack and outlive every use (HmxHeldObject).

// Integer settings of the "qzvestra" section, as given on the command line.
class ConfigValues final : public plugin::HmxHeldObject<plugin::IHmxConfig> {
  public:
    void set(const std::u16string& key, int32_t value) { values_[key] = value; }

    void HMX_CALL SetInt(const char16_t*, const char16_t* key, int32_t value) override;
    int32_t HMX_CALL GetInt(const char16_t* section, const char16_t* key,
                            int32_t fallback) override;
    void HMX_CALL SetFloat(const char16_t*, const char16_t*, double) override {}
    double HMX_CALL GetFloat(const char16_t*, const char16_t*, double fallback) override {
        return fallback;
    }
    void HMX_CALL SetText(const char16_t*, const char16_t*, const char16_t*) override {}
    uint32_t HMX_CALL GetText(const char16_t*, const char16_t*, char16_t* buffer,
                              uint32_t size_bytes, const char16_t* fallback) override;
    void HMX_CALL SetBinary(const char16_t*, const char16_t*, const void*, uint32_t) override {}
    uint32_t HMX_CALL GetBinary(const char16_t*, const char16_t*, void*, uint32_t) override {
        return 0;
    }

  private:
    std::map<std::u16string, int32_t> values_;
};

// A song file already read into memory.
class SongFile final : public plugin::HmxHeldObject<plugin::IHmxFile> {
  public:
    SongFile(std::vector<uint8_t> bytes, std::u16string path);

    uint32_t HMX_CALL Read(void* buffer, uint32_t count) override;
    int32_t HMX_CALL Seek(int64_t offset, uint32_t origin) override;
    uint64_t HMX_CALL GetSize() override { return bytes_.size(); }
    uint64_t HMX_CALL Tell() override { return position_; }
    int32_t HMX_CALL GetFileName(char16_t* buffer, uint32_t capacity) override;
    int32_t HMX_CALL GetRealFileName(const char16_t** path) override;

  private:
    std::vector<uint8_t> bytes_;
    std::u16string path_;
    std::u16string name_;
    uint64_t position_ = 0;
};

// The plug-in module with the tool's configuration; releases what it holds on destruction.
class PluginHost {
  public:
    PluginHost();
    ~PluginHost();
    PluginHost(const PluginHost&) = delete;
    PluginHost& operator=(const PluginHost&) = delete;

    ConfigValues& config() { return config_; }
    bool ok() const { return static_cast<bool>(module_); }

    // Opens a song; null when the plug-in refuses it. rate 0 sends no format record.
    // The module opens every song as the plug-in's own decoder, whose calls for tools
    // (loop points, playing past the end) the tool uses.
    plugin::ComRef<plugin::QzVestraDecoder> open(SongFile& file, uint32_t rate);
    // A Standard MIDI File, played by a decoder of the same module on its MIDI road.
    plugin::ComRef<plugin::QzVestraDecoder> open_smf(const std::vector<uint8_t>& bytes,
                                                     uint32_t rate);
    // The module's description and information texts, as UTF-8.
    std::string module_text() const;

  private:
    class Provider;
    class HostObject;

    ConfigValues config_;
    plugin::ComRef<plugin::IHmxDecoderModule> module_;
};

// Length facts from a decoder's song information.
struct SongLength {
    uint32_t rate = 0;
    uint64_t length_100ns = 0;
    uint64_t frames() const { return rate ? length_100ns * rate / 10'000'000 : 0; }
    double seconds() const { return length_100ns / 1e7; }
};
bool read_song_length(plugin::IHmxDecoder* decoder, SongLength& out);

}  // namespace cli
