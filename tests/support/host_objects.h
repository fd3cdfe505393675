// Host-side objects for test hosts: the host object with its provider, a configuration
// store, a settings sink and a file object over bytes in memory. Each counts its
// references and records the calls the plug-in makes, so scenarios can check them.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "plugin/hmx_unknown_impl.h"

namespace test_host {

// Host objects count their references like the plug-in's objects (HmxHeldObject), but they
// are owned by the test: a count of 0 only marks them released; they are freed by their owner.

// A configuration store: integers and texts by "section/key".
class ConfigStore final : public plugin::HmxHeldObject<plugin::IHmxConfig> {
  public:
    void HMX_CALL SetInt(const char16_t* section, const char16_t* key, int32_t value) override;
    int32_t HMX_CALL GetInt(const char16_t* section, const char16_t* key,
                            int32_t fallback) override;
    void HMX_CALL SetFloat(const char16_t*, const char16_t*, double) override {}
    double HMX_CALL GetFloat(const char16_t*, const char16_t*, double fallback) override {
        return fallback;
    }
    void HMX_CALL SetText(const char16_t* section, const char16_t* key,
                          const char16_t* text) override;
    uint32_t HMX_CALL GetText(const char16_t* section, const char16_t* key, char16_t* buffer,
                              uint32_t size_bytes, const char16_t* fallback) override;
    void HMX_CALL SetBinary(const char16_t*, const char16_t*, const void*, uint32_t) override {}
    uint32_t HMX_CALL GetBinary(const char16_t*, const char16_t*, void*, uint32_t) override {
        return 0;
    }

    void set(const std::u16string& key, int32_t value) { ints[u"qzvestra/" + key] = value; }

    std::map<std::u16string, int32_t> ints;  // "section/key" -> value
    std::map<std::u16string, std::u16string> texts;
    int set_int_calls = 0;
    int set_text_calls = 0;
};

// The host's provider: hands out the configuration store, or nothing.
class Provider final : public plugin::HmxHeldObject<plugin::IHmxProvider> {
  public:
    explicit Provider(ConfigStore* config) : config_(config) {}
    plugin::HmxStatus HMX_CALL CreateObject(const plugin::HmxGuid& iid,
                                            const plugin::HmxGuid* owner, const uint32_t* options,
                                            uint32_t reserved1, uint32_t reserved2,
                                            void** out) override;
    int create_calls = 0;
    bool owner_was_module = false;

  private:
    ConfigStore* config_;
};

// The host object given to hmx_CreateInstance; it answers for the provider when it has one.
class HostObject final : public plugin::HmxHeldObject<plugin::IHmxUnknown> {
  public:
    explicit HostObject(Provider* provider) : provider_(provider) {}
    plugin::HmxStatus HMX_CALL QueryInterface(const plugin::HmxGuid& iid, void** out) override;

  private:
    Provider* provider_;
};

// Records the settings records the module describes.
class SettingsSink final : public plugin::HmxHeldObject<plugin::IHmxSettingsSink> {
  public:
    int32_t HMX_CALL AddSection(const plugin::HmxSectionInfo* section) override {
        sections.push_back(section);
        return 1;
    }
    int32_t HMX_CALL AddOption(const plugin::HmxOptionInfo* option) override {
        options.push_back(option);
        return 1;
    }
    std::vector<const plugin::HmxSectionInfo*> sections;
    std::vector<const plugin::HmxOptionInfo*> options;
};

// A song file held in memory, with the name and full path the host would report.
class MemoryFile final : public plugin::HmxHeldObject<plugin::IHmxFile> {
  public:
    MemoryFile(std::vector<uint8_t> bytes, std::u16string file_name, std::u16string real_name)
        : bytes_(std::move(bytes)),
          file_name_(std::move(file_name)),
          real_name_(std::move(real_name)) {}

    uint32_t HMX_CALL Read(void* buffer, uint32_t count) override;
    int32_t HMX_CALL Seek(int64_t offset, uint32_t origin) override;
    uint64_t HMX_CALL GetSize() override { return reported_size_ ? reported_size_ : bytes_.size(); }
    uint64_t HMX_CALL Tell() override { return position_; }
    int32_t HMX_CALL GetFileName(char16_t* buffer, uint32_t capacity) override;
    int32_t HMX_CALL GetRealFileName(const char16_t** path) override;

    // Makes GetSize report another size than the bytes held (a huge file, say).
    void report_size(uint64_t size) { reported_size_ = size; }
    // Hands out at most this many bytes per Read, as hosts reading in pieces do (0: all).
    void limit_reads_to(uint32_t bytes) { read_limit_ = bytes; }
    // Makes Seek fail with a negative result, leaving the position where it was.
    void fail_seeks() { seeks_fail_ = true; }
    int read_calls = 0;

  private:
    std::vector<uint8_t> bytes_;
    std::u16string file_name_;
    std::u16string real_name_;
    uint64_t position_ = 0;
    uint64_t reported_size_ = 0;
    uint32_t read_limit_ = 0;
    bool seeks_fail_ = false;
};

}  // namespace test_host
