// The folders the plug-in looks in and writes to, from the Windows API.
#include <windows.h>

#include <atomic>

#include "platform/platform.h"
#include "platform/platform_windows.h"

namespace platform {
namespace {

// The instance handle the library entry point saw; set once at process attach.
std::atomic<HMODULE> g_module_instance{nullptr};

// A module's full path. The buffer grows until the whole path fits, so a path
// longer than 260 characters is returned whole rather than cut.
std::u16string module_path(HMODULE module) {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        DWORD length = GetModuleFileNameW(module, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) return {};
        if (length < buffer.size()) return std::u16string(buffer.begin(), buffer.begin() + length);
        if (buffer.size() >= 32768) return {};
        buffer.resize(buffer.size() * 2);
    }
}

// The folder part of a path, without its trailing separator.
std::u16string folder_of(std::u16string_view path) {
    size_t cut = path.find_last_of(u"\\/");
    if (cut == std::u16string_view::npos) return {};
    return std::u16string(path.substr(0, cut));
}

// When no entry point ran (a static build linked into a program), the module
// that holds this very function is the plug-in.
HMODULE own_module() {
    if (HMODULE instance = g_module_instance.load()) return instance;
    HMODULE found = nullptr;
    GetModuleHandleExW(
        GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
        reinterpret_cast<LPCWSTR>(&own_module), &found);
    return found;
}

}  // namespace

void set_module_instance(void* instance) {
    g_module_instance.store(static_cast<HMODULE>(instance));
}

std::u16string module_folder() {
    HMODULE module = own_module();
    if (module == nullptr) return {};
    return folder_of(module_path(module));
}

std::u16string host_executable_folder() {
    return folder_of(module_path(nullptr));
}

std::u16string temp_folder() {
    std::wstring buffer(MAX_PATH + 1, L'\0');
    DWORD length = GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
    if (length >= buffer.size()) {
        buffer.resize(length + 1);
        length = GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
        if (length >= buffer.size()) return {};
    }
    while (length > 0 && (buffer[length - 1] == L'\\' || buffer[length - 1] == L'/')) --length;
    return std::u16string(buffer.begin(), buffer.begin() + length);
}

std::optional<std::u16string> environment_variable(std::u16string_view name) {
    std::wstring wide_name(name.begin(), name.end());
    if (wide_name.empty() || wide_name.find(L'\0') != std::wstring::npos) return std::nullopt;
    std::wstring buffer(MAX_PATH, L'\0');
    for (int attempt = 0; attempt < 4; ++attempt) {
        SetLastError(ERROR_SUCCESS);
        DWORD length = GetEnvironmentVariableW(wide_name.c_str(), buffer.data(),
                                               static_cast<DWORD>(buffer.size()));
        if (length == 0) {
            if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
            return std::u16string();  // set, but empty
        }
        if (length < buffer.size()) return std::u16string(buffer.begin(), buffer.begin() + length);
        buffer.resize(length);  // too small: length is the size needed, zero included
    }
    return std::nullopt;  // the variable kept growing under us
}

std::u16string local_app_data_folder() {
    std::u16string folder = environment_variable(u"LOCALAPPDATA").value_or(std::u16string());
    while (!folder.empty() && (folder.back() == u'\\' || folder.back() == u'/')) folder.pop_back();
    return folder;
}

}  // namespace platform
