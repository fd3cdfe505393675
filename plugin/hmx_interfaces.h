// The host's plug-in interfaces as abstract classes. Each has the three COM slots first,
// then its own slots in the host's order. They declare no destructor, so that their
// operation tables hold exactly these slots on every compiler.
#pragma once

#include "plugin/hmx_guids.h"
#include "plugin/hmx_types.h"

namespace plugin {

class IHmxUnknown {
  public:
    static constexpr const HmxGuid& kIid = kIidUnknown;
    virtual HmxStatus HMX_CALL QueryInterface(const HmxGuid& iid, void** out) = 0;  // slot 0
    virtual uint32_t HMX_CALL AddRef() = 0;                                         // slot 1
    virtual uint32_t HMX_CALL Release() = 0;                                        // slot 2
};

class IHmxDecoder;
class IHmxFile;
class IHmxSettingsSink;

class IHmxDecoderModule : public IHmxUnknown {
  public:
    static constexpr const HmxGuid& kIid = kIidHmxDecoderModule;
    virtual HmxStatus HMX_CALL GetModuleInfo(const HmxModuleInfo** info) = 0;  // slot 3
    // format: the requested-format record (its rate at offset 16), or null.
    virtual int32_t HMX_CALL Open(const void* format, IHmxFile* file, void* unused,
                                  IHmxDecoder** decoder) = 0;               // slot 4
    virtual int32_t HMX_CALL DescribeSettings(IHmxSettingsSink* sink) = 0;  // slot 5
    virtual int32_t HMX_CALL ApplySetting(const char16_t* section, const char16_t* key,
                                          int32_t value, int64_t unused,
                                          const char16_t* text) = 0;  // slot 6
};

class IHmxDecoder : public IHmxUnknown {
  public:
    static constexpr const HmxGuid& kIid = kIidHmxDecoder;
    virtual int32_t HMX_CALL Select(uint32_t song, const HmxSongInfo** info) = 0;  // slot 3
    // Interleaved 16-bit stereo frames; returns the frames produced.
    virtual uint32_t HMX_CALL Render(int16_t* buffer, uint32_t frames) = 0;  // slot 4
    virtual uint64_t HMX_CALL Seek(uint64_t frame) = 0;                      // slot 5
    virtual int32_t HMX_CALL ReloadSettings() = 0;                           // slot 6
};

class IHmxConfig : public IHmxUnknown {
  public:
    static constexpr const HmxGuid& kIid = kIidHmxConfig;
    virtual void HMX_CALL SetInt(const char16_t* section, const char16_t* key,
                                 int32_t value) = 0;  // slot 3
    virtual int32_t HMX_CALL GetInt(const char16_t* section, const char16_t* key,
                                    int32_t fallback) = 0;  // slot 4
    virtual void HMX_CALL SetFloat(const char16_t* section, const char16_t* key,
                                   double value) = 0;  // slot 5
    virtual double HMX_CALL GetFloat(const char16_t* section, const char16_t* key,
                                     double fallback) = 0;  // slot 6
    virtual void HMX_CALL SetText(const char16_t* section, const char16_t* key,
                                  const char16_t* text) = 0;  // slot 7
    // Copies into buffer (size in bytes); returns the bytes the whole text needs.
    virtual uint32_t HMX_CALL GetText(const char16_t* section, const char16_t* key,
                                      char16_t* buffer, uint32_t size_bytes,
                                      const char16_t* fallback) = 0;  // slot 8
    virtual void HMX_CALL SetBinary(const char16_t* section, const char16_t* key, const void* bytes,
                                    uint32_t size) = 0;  // slot 9
    virtual uint32_t HMX_CALL GetBinary(const char16_t* section, const char16_t* key, void* buffer,
                                        uint32_t size) = 0;  // slot 10
};

class IHmxProvider : public IHmxUnknown {
  public:
    static constexpr const HmxGuid& kIid = kIidHmxProvider;
    // Creates an object of interface iid for the plug-in named by owner; one counted
    // reference goes to the caller.
    virtual HmxStatus HMX_CALL CreateObject(const HmxGuid& iid, const HmxGuid* owner,
                                            const uint32_t* options, uint32_t reserved1,
                                            uint32_t reserved2, void** out) = 0;  // slot 3
};

class IHmxSettingsSink : public IHmxUnknown {
  public:
    static constexpr const HmxGuid& kIid = kIidHmxSettingsSink;
    virtual int32_t HMX_CALL AddSection(const HmxSectionInfo* section) = 0;  // slot 3
    virtual int32_t HMX_CALL AddOption(const HmxOptionInfo* option) = 0;     // slot 4
};

class IHmxFile : public IHmxUnknown {
  public:
    static constexpr const HmxGuid& kIid = kIidHmxFile;
    virtual uint32_t HMX_CALL Read(void* buffer, uint32_t count) = 0;    // slot 3
    virtual int32_t HMX_CALL Seek(int64_t offset, uint32_t origin) = 0;  // slot 4
    virtual uint64_t HMX_CALL GetSize() = 0;                             // slot 5
    virtual uint64_t HMX_CALL Tell() = 0;                                // slot 6
    // The file's name, zero-terminated, into a buffer of capacity characters.
    virtual int32_t HMX_CALL GetFileName(char16_t* buffer, uint32_t capacity) = 0;  // slot 7
    // The full path, owned by the file object; null or empty when unknown.
    virtual int32_t HMX_CALL GetRealFileName(const char16_t** path) = 0;  // slot 8
};

// The single export of the plug-in library.
extern "C" HmxStatus HMX_CALL hmx_CreateInstance(const HmxGuid* iid, void** out, IHmxUnknown* host);
using HmxCreateInstanceFn = HmxStatus(HMX_CALL*)(const HmxGuid* iid, void** out, IHmxUnknown* host);

}  // namespace plugin
