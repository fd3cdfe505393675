// The library entry point of the Windows plug-in.
#include <windows.h>

#include "platform/platform_windows.h"

// Keeps the module handle, from which the plug-in finds its own folder (voice
// bank, rhythm samples). We keep no per-thread state, so the thread attach and
// detach notifications are switched off.
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID /*reserved*/) {
    if (reason == DLL_PROCESS_ATTACH) {
        platform::set_module_instance(instance);
        DisableThreadLibraryCalls(instance);
    }
    return TRUE;
}
