// vestra info [--json] FILE...
#include <cstdio>
#include <memory>
#include <string>

#include "cli/command_tables.h"
#include "cli/commands.h"
#include "cli/song_facts.h"

namespace cli {

// Bad usage returns before the plug-in host is built. After that one host serves every file, and
// an unreadable song changes the exit code to 1 without stopping the rest.
int info_command(CommandArgs argv) {
    const cli::CommandTable& table = cli::info_table();
    cli::ParsedArgs args;
    if (const auto stop = cli::read_command_line(table, argv, args)) return *stop;
    std::string error;
    if (args.files.empty()) {
        std::fprintf(stderr, "vestra info: no song file given (usage: vestra info %.*s)\n",
                     int(table.synopsis.size()), table.synopsis.data());
        return 2;
    }

    cli::PluginHost host;
    int status = 0;
    for (const std::string& path : args.files) {
        // Each file starts from fresh facts, so nothing from the previous song shows up in this
        // one.
        auto facts = std::make_unique<cli::SongFacts>();
        if (!cli::gather_song_facts(path.c_str(), host, *facts, error)) {
            std::fprintf(stderr, "vestra info: %s\n", error.c_str());
            status = 1;
            continue;
        }
        if (args.has("--json")) {
            cli::print_facts_json(*facts);
        } else {
            cli::print_facts_text(*facts);
        }
    }
    return status;
}

}  // namespace cli
