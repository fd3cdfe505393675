// The reference-counting base of every object handed to the host.
#pragma once

#include <atomic>

#include "plugin/hmx_interfaces.h"

template <class Interface>
class QzHmxUnknownImpl : public Interface {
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
        if (remaining == 0) delete this;
        return static_cast<uint32_t>(remaining);
    }

    // Takes the slot after the interface's last one.
    virtual ~QzHmxUnknownImpl() = default;

  protected:
    QzHmxUnknownImpl() = default;
    QzHmxUnknownImpl(const QzHmxUnknownImpl&) = delete;
    QzHmxUnknownImpl& operator=(const QzHmxUnknownImpl&) = delete;

  private:
    std::atomic<int32_t> count_{1};
};
