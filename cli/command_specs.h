// The option tables of the vestra commands (see option_table.h).
#pragma once

#include <span>

#include "cli/option_table.h"

namespace cli {

const CommandSpec& info_spec();
const CommandSpec& render_spec();
const CommandSpec& smf_spec();
const CommandSpec& vgm_spec();
// Every command, in the order of the command list.
std::span<const CommandSpec* const> all_command_specs();

}  // namespace cli
