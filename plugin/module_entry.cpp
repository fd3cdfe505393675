// The plug-in library's single export.
#include "plugin/decoder_module.h"

#if defined(_WIN32)
#define QZ_EXPORT __declspec(dllexport)
#else
#define QZ_EXPORT __attribute__((visibility("default")))
#endif

extern "C" QZ_EXPORT HmxStatus HMX_CALL hmx_CreateInstance(const HmxGuid* iid, void** out,
                                                           IHmxUnknown* host) {
    try {
        return create_decoder_module(iid, out, host);
    } catch (...) {
        if (out != nullptr) *out = nullptr;
        return kHmxOk;  // out of memory: no module, as the host expects
    }
}
