// QueryInterface and the reference count, written once for every object that speaks the
// host's interfaces: the plug-in's own objects, which free themselves at the last Release,
// and the objects hosts (the vestra tool, the test hosts) keep on the stack or as members,
// whose count only tells how many holders are left.
#pragma once

#include <atomic>
#include <cstdint>

#include "plugin/hmx_interfaces.h"

namespace plugin {

enum class HmxLifetime {
    FreedAtLastRelease,  // created with new; the last Release deletes it
    OwnedByHolder,       // freed by whoever made it, never by Release
};

template <class Interface, HmxLifetime kLifetime>
class HmxUnknown : public Interface {
  public:
    HmxStatus HMX_CALL QueryInterface(const HmxGuid& iid, void** out) override {
        if (out == nullptr) return kHmxInvalidArg;
        if (iid == Interface::kIid || iid == kIidUnknown) {
            *out = static_cast<Interface*>(this);
            AddRef();
            return kHmxOk;
        }
        *out = nullptr;
        return kHmxNoInterface;
    }

    uint32_t HMX_CALL AddRef() override {
        return static_cast<uint32_t>(count_.fetch_add(1, std::memory_order_relaxed) + 1);
    }

    uint32_t HMX_CALL Release() override {
        const int32_t remaining = count_.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if constexpr (kLifetime == HmxLifetime::FreedAtLastRelease) {
            if (remaining == 0) delete this;
        }
        return static_cast<uint32_t>(remaining);
    }

    int32_t count() const { return count_.load(std::memory_order_relaxed); }

    // Takes the slot after the interface's last one.
    virtual ~HmxUnknown() = default;

  protected:
    HmxUnknown() = default;
    HmxUnknown(const HmxUnknown&) = delete;
    HmxUnknown& operator=(const HmxUnknown&) = delete;

  private:
    std::atomic<int32_t> count_{1};
};

// The base of every object the plug-in hands to the host.
template <class Interface>
using QzHmxUnknownImpl = HmxUnknown<Interface, HmxLifetime::FreedAtLastRelease>;

// The base of host-side objects that live on the stack or inside another object.
template <class Interface>
using HmxHeldObject = HmxUnknown<Interface, HmxLifetime::OwnedByHolder>;

}  // namespace plugin
