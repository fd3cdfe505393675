// vestra info [--json] FILE...
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/song_facts.h"

int info_command(CommandArgs args) {
    bool json = false;
    std::vector<const char*> files;
    for (const char* arg : args) {
        const std::string_view a = arg;
        if (a == "--json") {
            json = true;
        } else if (a == "--help") {
            std::printf("usage: vestra info [--json] FILE...\n");
            return 0;
        } else if (a.starts_with("-")) {
            std::fprintf(stderr, "vestra info: unknown option '%s'\n", arg);
            return 2;
        } else {
            files.push_back(arg);
        }
    }
    if (files.empty()) {
        std::fprintf(stderr,
                     "vestra info: no song file given (usage: vestra info [--json] FILE...)\n");
        return 2;
    }

    cli::PluginHost host;
    int status = 0;
    for (const char* path : files) {
        auto facts = std::make_unique<cli::SongFacts>();
        std::string error;
        if (!cli::gather_song_facts(path, host, *facts, error)) {
            std::fprintf(stderr, "vestra info: %s\n", error.c_str());
            status = 1;
            continue;
        }
        if (json) {
            cli::print_facts_json(*facts);
        } else {
            cli::print_facts_text(*facts);
        }
    }
    return status;
}
