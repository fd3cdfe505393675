// Windows-only parts of the platform layer: what the library entry point hands
// over, and the path form the file functions use for long paths.
#pragma once

#ifdef _WIN32

#include <string>
#include <string_view>

namespace platform {

// Called once by the library entry point at process attach, with the module's
// instance handle; module_folder() reads the plug-in's own path from it.
void set_module_instance(void* instance);

// The path as the wide-character file functions want it: separators turned into
// backslashes and, for a full path too long for the classic 260-character limit,
// the "\\?\" form that lifts the limit. Empty when the text holds a zero unit
// (the API would silently cut the path there and name another file).
std::wstring to_win32_path(std::u16string_view path);

}  // namespace platform

#endif
