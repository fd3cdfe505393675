// vestra info [--json] FILE...
#include <cstdio>
#include <memory>
#include <string>

#include "cli/command_specs.h"
#include "cli/commands.h"
#include "cli/song_facts.h"

int info_command(CommandArgs argv) {
    const cli::CommandSpec& spec = cli::info_spec();
    cli::ParsedArgs args;
    std::string error;
    if (!cli::parse_args(spec, argv, args, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }
    if (args.help) {
        cli::print_command_help(spec, stdout);
        return 0;
    }
    if (args.files.empty()) {
        std::fprintf(stderr, "vestra info: no song file given (usage: vestra info %.*s)\n",
                     int(spec.synopsis.size()), spec.synopsis.data());
        return 2;
    }

    cli::PluginHost host;
    int status = 0;
    for (const std::string& path : args.files) {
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
