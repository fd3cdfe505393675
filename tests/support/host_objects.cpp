/*
 * Implements the host side that the plug-in talks to in tests, with plain maps and byte vectors
 * behind the interfaces. A plug-in asks HostObject for the provider, the provider for the
 * configuration store, and each step adds a reference for the caller. MemoryFile serves song bytes
 * from a position that Read and Seek share.
 */
#include "tests/support/host_objects.h"

#include <cstring>

using namespace plugin;

namespace test_host {
namespace {

// Null counts as empty text, so a null section with key "a" is stored under "/a".
std::u16string key_of(const char16_t* section, const char16_t* key) {
    return std::u16string(section ? section : u"") + u"/" + (key ? key : u"");
}

}  // namespace

void HMX_CALL ConfigStore::SetInt(const char16_t* section, const char16_t* key, int32_t value) {
    ++set_int_calls;
    ints[key_of(section, key)] = value;
}

int32_t HMX_CALL ConfigStore::GetInt(const char16_t* section, const char16_t* key,
                                     int32_t fallback) {
    const auto it = ints.find(key_of(section, key));
    return it == ints.end() ? fallback : it->second;
}

void HMX_CALL ConfigStore::SetText(const char16_t* section, const char16_t* key,
                                   const char16_t* text) {
    ++set_text_calls;
    texts[key_of(section, key)] = text ? text : u"";
}

uint32_t HMX_CALL ConfigStore::GetText(const char16_t* section, const char16_t* key,
                                       char16_t* buffer, uint32_t size_bytes,
                                       const char16_t* fallback) {
    const auto it = texts.find(key_of(section, key));
    const std::u16string value = it != texts.end() ? it->second : (fallback ? fallback : u"");
    const uint32_t capacity = size_bytes / 2;
    if (buffer != nullptr && capacity > 0) {
        // One unit is kept for the terminator: with 6 bytes the capacity is 3, so "abcd" is cut to
        // "ab". The result is still the full size, 10 bytes, which tells the caller how large a
        // buffer it needs.
        const size_t n = value.size() < capacity - 1 ? value.size() : capacity - 1;
        std::memcpy(buffer, value.data(), n * 2);
        buffer[n] = 0;
    }
    return static_cast<uint32_t>(value.size() * 2 + 2);
}

HmxStatus HMX_CALL Provider::CreateObject(const HmxGuid& iid, const HmxGuid* owner, const uint32_t*,
                                          uint32_t, uint32_t, void** out) {
    // Counted before the checks, so refused requests show up as well.
    ++create_calls;
    owner_was_module = owner != nullptr && *owner == kClsidQzVestraModule;
    if (out == nullptr) return kHmxInvalidArg;
    *out = nullptr;
    if (!(iid == kIidHmxConfig) || config_ == nullptr) return kHmxNoInterface;
    config_->AddRef();
    *out = static_cast<IHmxConfig*>(config_);
    return kHmxOk;
}

HmxStatus HMX_CALL HostObject::QueryInterface(const HmxGuid& iid, void** out) {
    if (out == nullptr) return kHmxInvalidArg;
    if (iid == kIidHmxProvider && provider_ != nullptr) {
        provider_->AddRef();
        *out = static_cast<IHmxProvider*>(provider_);
        return kHmxOk;
    }
    return HmxHeldObject<IHmxUnknown>::QueryInterface(iid, out);
}

uint32_t HMX_CALL MemoryFile::Read(void* buffer, uint32_t count) {
    ++read_calls;
    // Seek may leave the position past the end; returning here keeps the subtraction below from
    // wrapping around.
    if (buffer == nullptr || position_ >= bytes_.size()) return 0;
    const uint64_t available = bytes_.size() - position_;
    uint32_t n = static_cast<uint32_t>(count < available ? count : available);
    if (read_limit_ != 0 && n > read_limit_) n = read_limit_;
    std::memcpy(buffer, bytes_.data() + position_, n);
    position_ += n;
    return n;
}

int32_t HMX_CALL MemoryFile::Seek(int64_t offset, uint32_t origin) {
    if (seeks_fail_) return -1;
    int64_t base = 0;
    if (origin == 1) base = static_cast<int64_t>(position_);
    if (origin == 2) base = static_cast<int64_t>(bytes_.size());
    // An origin other than 1 or 2 counts from the start. A target before the start returns 0 and
    // leaves the position alone, while one past the end is accepted and later reads give 0 bytes.
    const int64_t target = base + offset;
    if (target < 0) return 0;
    position_ = static_cast<uint64_t>(target);
    return 1;
}

int32_t HMX_CALL MemoryFile::GetFileName(char16_t* buffer, uint32_t capacity) {
    if (buffer == nullptr || capacity == 0) return 0;
    const size_t n = file_name_.size() < capacity - 1 ? file_name_.size() : capacity - 1;
    std::memcpy(buffer, file_name_.data(), n * 2);
    buffer[n] = 0;
    return 1;
}

// The path points into this object's own string, so it must not be used after the object is gone.
// A file without a real name still returns 1, with a null path.
int32_t HMX_CALL MemoryFile::GetRealFileName(const char16_t** path) {
    if (path == nullptr) return 0;
    *path = real_name_.empty() ? nullptr : real_name_.c_str();
    return 1;
}

}  // namespace test_host
