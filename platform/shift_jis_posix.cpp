// Shift-JIS (code page 932) decoding through iconv.
#include <errno.h>
#include <iconv.h>

#include "platform/platform.h"

namespace platform {

// Converts the whole text in one iconv call and rebuilds the UTF-16 units by hand from low byte
// and high byte, so the host's byte order plays no part. The text is decoded whole or the call
// fails, with `out` left as it was.
bool decode_shift_jis(std::string_view bytes, std::u16string& out) {
    // An iconv descriptor holds conversion state, so each call opens its own.
    iconv_t cd = iconv_open("UTF-16LE", "CP932");
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;

    std::string input(bytes);
    // Four bytes per input byte leave ample room; the extra four keep the buffer non-empty for
    // empty input.
    std::string output(bytes.size() * 4 + 4, '\0');
    char* in_ptr = input.data();
    size_t in_left = input.size();
    char* out_ptr = output.data();
    size_t out_left = output.size();
    const size_t rc = iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left);
    iconv_close(cd);
    if (rc == static_cast<size_t>(-1) || in_left != 0) return false;

    const size_t produced = output.size() - out_left;
    std::u16string result(produced / 2, u'\0');
    for (size_t k = 0; k < result.size(); ++k) {
        result[k] = static_cast<char16_t>(static_cast<uint8_t>(output[2 * k]) |
                                          static_cast<uint8_t>(output[2 * k + 1]) << 8);
    }
    out = std::move(result);
    return true;
}

}  // namespace platform
