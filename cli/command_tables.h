// The option tables of the vestra commands (see option_table.h).
#pragma once

#include <span>

#include "cli/option_table.h"

namespace cli {

const CommandTable& info_table();
const CommandTable& render_table();
const CommandTable& smf_table();
const CommandTable& vgm_table();
// Every command, in the order of the command list.
std::span<const CommandTable* const> all_command_tables();

}  // namespace cli
