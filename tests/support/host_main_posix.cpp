// The Linux test host: loads the built plug-in with dlopen and runs the host scenarios
// through its single export, as a host application would.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/host_scenarios.h"

using namespace plugin;

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PATH/qzvestra.hmx\n", argv[0]);
        return 2;
    }
    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        std::fprintf(stderr, "cannot load %s: %s\n", argv[1], dlerror());
        return 1;
    }
    test_host::ScenarioSetup setup;
    setup.create = reinterpret_cast<HmxCreateInstanceFn>(dlsym(library, "hmx_CreateInstance"));

    char scratch[] = "/tmp/qz-host-XXXXXX";
    if (mkdtemp(scratch) == nullptr) return 1;
    setup.scratch_folder = scratch;
    // Monitor files and overrides land in the scratch folder, not in the user's folders.
    test_host::set_environment("XDG_RUNTIME_DIR", scratch);

    const int failed = test_host::run_host_scenarios(setup);
    std::error_code ec;
    std::filesystem::remove_all(scratch, ec);
    dlclose(library);
    return failed == 0 ? 0 : 1;
}
