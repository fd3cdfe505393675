// Well-known folders and environment variables on POSIX systems.
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "platform/platform.h"

namespace platform {
namespace {

std::u16string folder_of(std::string_view path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return {};
    if (slash == 0) return u"/";
    return utf8_to_utf16(path.substr(0, slash));
}

std::u16string strip_trailing_separators(std::u16string folder) {
    while (folder.size() > 1 && folder.back() == u'/') folder.pop_back();
    return folder;
}

// A variable counts only when it is set and not empty.
std::optional<std::u16string> non_empty_variable(std::u16string_view name) {
    auto value = environment_variable(name);
    if (value && value->empty()) return std::nullopt;
    return value;
}

}  // namespace

std::u16string module_folder() {
    // The address of this very function lies inside whatever binary holds the platform
    // code: the plug-in library, or the program that links the code statically.
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&module_folder), &info) == 0 || info.dli_fname == nullptr) {
        return {};
    }
    // A program is named as it was started: without a folder when the shell found it
    // through PATH. The kernel knows its real path.
    if (std::string_view(info.dli_fname).find('/') == std::string_view::npos) {
        return host_executable_folder();
    }
    char resolved[PATH_MAX];
    if (realpath(info.dli_fname, resolved) != nullptr) return folder_of(resolved);
    return folder_of(info.dli_fname);
}

std::u16string host_executable_folder() {
    char path[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (n <= 0) return {};
    return folder_of(std::string_view(path, static_cast<size_t>(n)));
}

std::optional<std::u16string> environment_variable(std::u16string_view name) {
    const std::string key = utf16_to_utf8(name);
    if (key.empty() || key.find('=') != std::string::npos) return std::nullopt;
    const char* value = std::getenv(key.c_str());
    if (value == nullptr) return std::nullopt;
    return utf8_to_utf16(value);
}

std::u16string temp_folder() {
    for (const char16_t* name : {u"XDG_RUNTIME_DIR", u"TMPDIR"}) {
        if (auto value = non_empty_variable(name)) return strip_trailing_separators(*value);
    }
    return u"/tmp";
}

std::u16string local_app_data_folder() {
    if (auto value = non_empty_variable(u"LOCALAPPDATA")) {
        return strip_trailing_separators(*value);
    }
    if (auto value = non_empty_variable(u"XDG_DATA_HOME")) {
        return strip_trailing_separators(*value);
    }
    if (auto home = non_empty_variable(u"HOME")) {
        return join_path(strip_trailing_separators(*home), u".local/share");
    }
    return {};
}

}  // namespace platform
