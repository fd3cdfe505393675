/*
 * Serves text reads from the caller's fallback and binary reads as zeros, keeping no state between
 * calls.
 */
#include "plugin/null_config.h"

#include <cstring>

namespace plugin {

uint32_t HMX_CALL QzHmxNullConfig::GetText(const char16_t*, const char16_t*, char16_t* buffer,
                                           uint32_t size_bytes, const char16_t* fallback) {
    size_t length = 0;
    if (fallback != nullptr) {
        while (fallback[length] != 0) ++length;
    }
    // An odd byte count rounds down. With size_bytes 8 the capacity is 4, so a six-character
    // fallback is cut to three characters and the zero.
    const uint32_t capacity = size_bytes / 2;  // characters, the terminating zero included
    if (buffer != nullptr && capacity > 0) {
        const size_t copied = length < capacity - 1 ? length : capacity - 1;
        for (size_t i = 0; i < copied; ++i) buffer[i] = fallback[i];
        buffer[copied] = 0;
    }
    // Counts the whole fallback in bytes, even when the copy was cut: six characters give 14, a
    // null fallback 2.
    return static_cast<uint32_t>(2 * length + 2);
}

uint32_t HMX_CALL QzHmxNullConfig::GetBinary(const char16_t*, const char16_t*, void* buffer,
                                             uint32_t size) {
    if (buffer != nullptr) std::memset(buffer, 0, size);
    return 0;
}

}  // namespace plugin
