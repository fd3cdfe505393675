// The configuration used when the host's provider offers none: it stores nothing and
// answers every read with the caller's default.
#pragma once

#include "plugin/hmx_unknown_impl.h"

namespace plugin {

class QzHmxNullConfig final : public QzHmxUnknownImpl<IHmxConfig> {
  public:
    void HMX_CALL SetInt(const char16_t*, const char16_t*, int32_t) override {}
    int32_t HMX_CALL GetInt(const char16_t*, const char16_t*, int32_t fallback) override {
        return fallback;
    }
    void HMX_CALL SetFloat(const char16_t*, const char16_t*, double) override {}
    double HMX_CALL GetFloat(const char16_t*, const char16_t*, double fallback) override {
        return fallback;
    }
    void HMX_CALL SetText(const char16_t*, const char16_t*, const char16_t*) override {}
    uint32_t HMX_CALL GetText(const char16_t* section, const char16_t* key, char16_t* buffer,
                              uint32_t size_bytes, const char16_t* fallback) override;
    void HMX_CALL SetBinary(const char16_t*, const char16_t*, const void*, uint32_t) override {}
    uint32_t HMX_CALL GetBinary(const char16_t* section, const char16_t* key, void* buffer,
                                uint32_t size) override;
};

}  // namespace plugin
