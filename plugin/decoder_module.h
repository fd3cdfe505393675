// The module object the host receives from hmx_CreateInstance: describes the plug-in and
// its settings, applies setting changes, and opens songs.
#pragma once

#include "plugin/com_ref.h"
#include "plugin/hmx_unknown_impl.h"

namespace plugin {

class QzVestraDecoderModule final : public QzHmxUnknownImpl<IHmxDecoderModule> {
  public:
    // Keeps its own counted reference to config (which may be null).
    explicit QzVestraDecoderModule(IHmxConfig* config);

    HmxStatus HMX_CALL GetModuleInfo(const HmxModuleInfo** info) override;
    int32_t HMX_CALL Open(const void* format, IHmxFile* file, void* unused,
                          IHmxDecoder** decoder) override;
    int32_t HMX_CALL DescribeSettings(IHmxSettingsSink* sink) override;
    int32_t HMX_CALL ApplySetting(const char16_t* section, const char16_t* key, int32_t value,
                                  int64_t unused, const char16_t* text) override;

    IHmxConfig* config() const { return config_.get(); }

    static constexpr char16_t kDescription[] =
        u"VESTRA FM/MIDI Decoder v1.00 (FPY / MPY / MPW2 / MPSMV)";
    static constexpr char16_t kInformation[] =
        u"qzvestra.hmx VESTRA player\n"
        u"FM: YM2608 emulation (OPNA / OPN=SCH-off) + soft BEEP\n"
        u"MIDI PCM path: built-in FM MIDI synth (4-operator voices) via SMF conversion\n"
        u"Commands ported from VESTRA / VESTRA11 / RURAREV";
    static constexpr char16_t kExtensions[] = u".fpy/.fpy2/.mpy/.mpw2/.mpsmv";

  private:
    HmxModuleInfo info_{};
    ComRef<IHmxConfig> config_;
};

// The work of hmx_CreateInstance: checks the identifier, obtains the configuration from
// the host and creates the module.
HmxStatus create_decoder_module(const HmxGuid* iid, void** out, IHmxUnknown* host);

}  // namespace plugin
