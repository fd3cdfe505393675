// The subcommands of the vestra tool. Each takes the arguments after its own name and
// returns the process exit code (0 success, 1 failure, 2 wrong usage).
#pragma once

#include <span>
#include <string_view>

namespace cli {

using CommandArgs = std::span<char* const>;

int info_command(CommandArgs args);
int render_command(CommandArgs args);
int smf_command(CommandArgs args);
int vgm_command(CommandArgs args);

}  // namespace cli
