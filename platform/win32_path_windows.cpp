// Conversions between our UTF-16 paths and the forms the wide-character Windows
// file functions accept.
#include <windows.h>

#include "platform/platform_windows.h"

namespace platform {
namespace {

// Below this length every file function accepts a classic path; CreateDirectoryW
// keeps 12 units of the 260 for the 8.3 names it may create.
constexpr size_t kClassicPathLimit = MAX_PATH - 12;

bool is_drive_path(std::wstring_view path) {
    return path.size() >= 3 && path[1] == L':' && path[2] == L'\\';
}

bool is_unc_path(std::wstring_view path) {
    return path.size() >= 3 && path[0] == L'\\' && path[1] == L'\\' && path[2] != L'?' &&
           path[2] != L'.';
}

// GetFullPathNameW resolves "." and ".." ourselves, since the "\\?\" form
// passes the path to the file system untouched.
std::wstring full_path(const std::wstring& path) {
    DWORD needed = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (needed == 0) return {};
    std::wstring full(needed, L'\0');
    DWORD written = GetFullPathNameW(path.c_str(), needed, full.data(), nullptr);
    if (written == 0 || written >= needed) return {};
    full.resize(written);
    return full;
}

}  // namespace

std::wstring to_win32_path(std::u16string_view path) {
    std::wstring result;
    result.reserve(path.size());
    for (char16_t unit : path) {
        if (unit == 0) return {};
        result.push_back(unit == u'/' ? L'\\' : static_cast<wchar_t>(unit));
    }
    if (result.size() < kClassicPathLimit || result.starts_with(L"\\\\?\\")) return result;

    std::wstring full = full_path(result);
    if (is_drive_path(full)) return L"\\\\?\\" + full;
    if (is_unc_path(full)) return L"\\\\?\\UNC\\" + full.substr(2);
    return result;  // some other form: leave it to the API as it is
}

}  // namespace platform
