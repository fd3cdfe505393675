// The plug-in library's single export.
#include "plugin/decoder_module.h"

#if defined(_WIN32)
#define QZ_EXPORT __declspec(dllexport)
#else
#define QZ_EXPORT __attribute__((visibility("default")))
#endif

// Declared in the plug-in's namespace (hmx_interfaces.h); with C linkage both name the one
// exported function.
extern "C" QZ_EXPORT plugin::HmxStatus HMX_CALL hmx_CreateInstance(const plugin::HmxGuid* iid,
                                                                   void** out,
                                                                   plugin::IHmxUnknown* host) {
    try {
        return plugin::create_decoder_module(iid, out, host);
    } catch (...) {
        if (out != nullptr) *out = nullptr;
        return plugin::kHmxOk;  // out of memory: no module, as the host expects
    }
}
