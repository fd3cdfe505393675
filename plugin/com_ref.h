// One counted reference to an object of the host interface: released when the holder goes,
// on every way out, so no path forgets a Release or releases twice.
#pragma once

#include <cstddef>
#include <utility>

namespace plugin {

template <class T>
class ComRef {
  public:
    ComRef() = default;
    ~ComRef() { reset(); }
    ComRef(ComRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    ComRef& operator=(ComRef&& other) noexcept {
        if (this != &other) {
            reset();
            object_ = std::exchange(other.object_, nullptr);
        }
        return *this;
    }
    ComRef(const ComRef&) = delete;
    ComRef& operator=(const ComRef&) = delete;

    // Takes over a reference the caller holds already: a new object, or one a call handed out.
    static ComRef adopt(T* object) {
        ComRef ref;
        ref.object_ = object;
        return ref;
    }
    // Takes a reference of its own to an object that someone else holds.
    static ComRef share(T* object) {
        if (object != nullptr) object->AddRef();
        return adopt(object);
    }

    // Releases the reference now (if any).
    void reset() {
        if (object_ != nullptr) std::exchange(object_, nullptr)->Release();
    }
    // Gives the reference to the caller, who releases it: how an object reaches the host.
    T* detach() { return std::exchange(object_, nullptr); }

    T* get() const { return object_; }
    T* operator->() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }
    friend bool operator==(const ComRef& ref, std::nullptr_t) { return ref.object_ == nullptr; }

  private:
    T* object_ = nullptr;
};

}  // namespace plugin
