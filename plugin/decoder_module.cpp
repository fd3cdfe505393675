#include "plugin/decoder_module.h"

#include <new>

#include "plugin/decoder.h"
#include "plugin/null_config.h"
#include "plugin/settings.h"

namespace plugin {

QzVestraDecoderModule::QzVestraDecoderModule(IHmxConfig* config)
    : config_(ComRef<IHmxConfig>::share(config)) {
    info_.size = sizeof(HmxModuleInfo);
    info_.value_200 = 200;
    info_.value_1 = 1;
    info_.module_id = kClsidQzVestraModule;
    info_.description = kDescription;
    info_.information = kInformation;
    info_.extensions = kExtensions;
    info_.empty_text = u"";
    info_.one_84 = 1;
}

HmxStatus HMX_CALL QzVestraDecoderModule::GetModuleInfo(const HmxModuleInfo** info) {
    if (info == nullptr) return kHmxInvalidArg;
    *info = &info_;
    return kHmxOk;
}

int32_t HMX_CALL QzVestraDecoderModule::Open(const void* format, IHmxFile* file, void*,
                                             IHmxDecoder** decoder) {
    if (decoder == nullptr) return 0;
    *decoder = nullptr;
    // The decoder's construction allocates too (its voice bank, its synthesizer), so it
    // runs inside the try: no exception may reach the host.
    ComRef<QzVestraDecoder> created;
    bool opened = false;
    try {
        created = ComRef<QzVestraDecoder>::adopt(new QzVestraDecoder(config_.get()));
        opened = created->open(format, file);
    } catch (...) {
        opened = false;  // out of memory while reading or converting: the song fails
    }
    if (!opened) return 0;  // the decoder goes with its last reference
    *decoder = created.detach();
    return 1;
}

int32_t HMX_CALL QzVestraDecoderModule::DescribeSettings(IHmxSettingsSink* sink) {
    if (sink == nullptr) return 0;
    for (const HmxSectionInfo* s = settings_sections(); s->key != nullptr; ++s) {
        sink->AddSection(s);
    }
    for (const HmxOptionInfo* o = settings_options(); o->section != nullptr; ++o) {
        sink->AddOption(o);
    }
    return 1;
}

int32_t HMX_CALL QzVestraDecoderModule::ApplySetting(const char16_t* section, const char16_t* key,
                                                     int32_t value, int64_t, const char16_t* text) {
    if (config_ == nullptr || key == nullptr || key[0] == 0) return 0;
    if (text != nullptr) {
        config_->SetText(section, key, text);
    } else {
        config_->SetInt(section, key, value);
    }
    return 1;
}

namespace {

// The host's configuration for this plug-in, a null one when its provider has none, or
// nothing when the host offers no provider at all.
ComRef<IHmxConfig> obtain_config(IHmxUnknown* host) {
    if (host == nullptr) return {};
    void* provider_ptr = nullptr;
    if (host->QueryInterface(kIidHmxProvider, &provider_ptr) != kHmxOk || provider_ptr == nullptr) {
        return {};
    }
    const auto provider = ComRef<IHmxProvider>::adopt(static_cast<IHmxProvider*>(provider_ptr));
    void* config_ptr = nullptr;
    provider->CreateObject(kIidHmxConfig, &kClsidQzVestraModule, nullptr, 0, 0, &config_ptr);
    auto config = ComRef<IHmxConfig>::adopt(static_cast<IHmxConfig*>(config_ptr));
    if (!config) config = ComRef<IHmxConfig>::adopt(new (std::nothrow) QzHmxNullConfig());
    return config;
}

}  // namespace

HmxStatus create_decoder_module(const HmxGuid* iid, void** out, IHmxUnknown* host) {
    if (out == nullptr) return kHmxInvalidArg;
    *out = nullptr;
    if (iid == nullptr || !(*iid == kIidHmxDecoderModule)) return kHmxNoInterface;
    const ComRef<IHmxConfig> config = obtain_config(host);
    auto* module = new (std::nothrow) QzVestraDecoderModule(config.get());  // its own reference
    if (module != nullptr) *out = static_cast<IHmxDecoderModule*>(module);
    return kHmxOk;
}

}  // namespace plugin
