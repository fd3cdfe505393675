// vestra: renders, inspects and converts VESTRA songs through the qzvestra plug-in.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "cli/command_tables.h"
#include "cli/commands.h"
#include "cli/plugin_host.h"
#include "platform/platform.h"

#ifndef QZ_VERSION
#define QZ_VERSION "unknown"
#endif

namespace {

struct Command {
    std::string_view name;
    int (*run)(cli::CommandArgs args);
};

constexpr Command kCommands[] = {
    {"info", cli::info_command},
    {"render", cli::render_command},
    {"smf", cli::smf_command},
    {"vgm", cli::vgm_command},
};

void print_help(std::FILE* to) {
    std::fprintf(to, "usage: vestra COMMAND [ARGS]\n\ncommands:\n");
    for (const cli::CommandTable* table : cli::all_command_tables()) {
        std::fprintf(to, "  vestra %.*s %.*s\n      %.*s\n", int(table->name.size()),
                     table->name.data(), int(table->synopsis.size()), table->synopsis.data(),
                     int(table->summary.size()), table->summary.data());
    }
    std::fprintf(to,
                 "  vestra help COMMAND\n      The options of one command.\n"
                 "  vestra --version\n      The version and the plug-in's own description.\n");
}

// The version, the plug-in's own description, and where the plug-in's files are looked
// for (an installed tool finds them beside its real path).
int print_version() {
    std::printf("vestra %s\n", QZ_VERSION);
    cli::PluginHost host;
    const std::string text = host.module_text();
    if (!text.empty()) std::printf("%s\n", text.c_str());
    const std::u16string folder = platform::module_folder();
    const bool bank =
        !folder.empty() && platform::file_exists(platform::join_path(folder, u"programs.txt"));
    std::printf("plug-in folder: %s (voice bank programs.txt %s)\n",
                platform::utf16_to_utf8(folder).c_str(), bank ? "found" : "missing");
    return 0;
}

int help_topic(cli::CommandArgs args) {
    if (args.empty()) {
        print_help(stdout);
        return 0;
    }
    for (const cli::CommandTable* table : cli::all_command_tables()) {
        if (table->name == args[0]) {
            cli::print_command_help(*table, stdout);
            return 0;
        }
    }
    std::fprintf(stderr, "vestra help: no help on '%s' (commands: info, render, smf, vgm)\n",
                 args[0]);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
#ifndef _WIN32
    // Failed writes (a closed pipe, a file size limit) come back as errors with a reason
    // instead of ending the process by a signal.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
#endif
    if (argc < 2) {
        print_help(stderr);
        return 2;
    }
    const std::string_view name = argv[1];
    const cli::CommandArgs rest(argv + 2, static_cast<size_t>(argc - 2));
    if (name == "--help" || name == "-h") {
        print_help(stdout);
        return 0;
    }
    if (name == "help") return help_topic(rest);
    if (name == "--version" || name == "-V") return print_version();
    for (const Command& c : kCommands) {
        if (c.name == name) return c.run(rest);
    }
    std::fprintf(stderr, "vestra: unknown command '%s' (try vestra --help)\n", argv[1]);
    return 2;
}
