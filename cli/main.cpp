// vestra: renders, inspects and converts VESTRA songs through the qzvestra plug-in.
#include <cstdio>
#include <cstring>
#include <string_view>

#include "cli/commands.h"

namespace {

struct Command {
    std::string_view name;
    int (*run)(CommandArgs args);
    const char* usage;
};

// One line per subcommand.
constexpr Command kCommands[] = {
    {"info", info_command, "info [--json] FILE...        song facts, and the length once it plays"},
    {"render", render_command,
     "render FILE -o OUT.wav [--rate HZ] [--fmmode 0..2] [--midimode 0..19] [--seconds S]"},
    {"smf", smf_command, "smf FILE -o OUT.mid [--midimode N]  the MIDI file a MIDI song becomes"},
    {"vgm", vgm_command, "vgm FILE.vgm|FILE.vgz -o OUT.wav [--rate HZ] [--rom FILE]"},
};

void print_help(std::FILE* to) {
    std::fprintf(to, "usage: vestra COMMAND [ARGS]\n\ncommands:\n");
    for (const Command& c : kCommands) std::fprintf(to, "  vestra %s\n", c.usage);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        print_help(stderr);
        return 2;
    }
    const std::string_view name = argv[1];
    if (name == "--help" || name == "-h" || name == "help") {
        print_help(stdout);
        return 0;
    }
    for (const Command& c : kCommands) {
        if (c.name == name) return c.run(CommandArgs(argv + 2, static_cast<size_t>(argc - 2)));
    }
    std::fprintf(stderr, "vestra: unknown command '%s' (try vestra --help)\n", argv[1]);
    return 2;
}
