// Strict decoding of the byte texts inside songs (sample names) with the code
// page converter of Windows. On failure the output is left as it was.
#include <windows.h>

#include <climits>

#include "platform/platform.h"

namespace platform {
namespace {

// Decodes with MB_ERR_INVALID_CHARS, so that bytes which are not valid in the
// code page make the whole conversion fail instead of turning into U+FFFD.
bool decode_code_page(UINT code_page, std::string_view bytes, std::u16string& out) {
    if (bytes.empty()) {
        out.clear();
        return true;
    }
    if (bytes.size() > INT_MAX) return false;
    int length = static_cast<int>(bytes.size());
    int needed =
        MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, bytes.data(), length, nullptr, 0);
    if (needed <= 0) return false;
    std::wstring wide(static_cast<size_t>(needed), L'\0');
    int written = MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, bytes.data(), length,
                                      wide.data(), needed);
    if (written <= 0) return false;
    out.assign(wide.begin(), wide.begin() + written);
    return true;
}

}  // namespace

bool decode_shift_jis(std::string_view bytes, std::u16string& out) {
    return decode_code_page(932, bytes, out);
}

}  // namespace platform
