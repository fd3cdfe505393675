// Scenarios that drive the plug-in exactly as a host application does: only through
// hmx_CreateInstance and the interface slots. Portable and free of any test framework, so
// that the Linux host (dlopen) and the Windows host (LoadLibraryW) run the same checks.
#pragma once

#include <string>

#include "plugin/hmx_interfaces.h"

namespace test_host {

struct ScenarioSetup {
    plugin::HmxCreateInstanceFn create = nullptr;
    // A writable folder of the test's own; the scenarios point LOCALAPPDATA at a folder
    // inside it. UTF-8.
    std::string scratch_folder;
};

// Runs every scenario, prints one line per failed check and the summary line
// "N passed, N failed", and returns the number of failed checks.
int run_host_scenarios(const ScenarioSetup& setup);

// Sets or (with a null value) removes an environment variable of this process.
void set_environment(const char* name, const char* value);

}  // namespace test_host
