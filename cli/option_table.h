// The options of each vestra command, kept in one table per command: the parser reads
// them, and --help and `vestra help TOPIC` print them, so the three never disagree.
#pragma once

#include <cstdio>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/commands.h"

namespace cli {

struct OptionRow {
    std::string_view name;   // "--rate", or a short form such as "-o"
    std::string_view value;  // what the value is called in the help ("HZ"); empty for a flag
    std::string_view help;
};

struct CommandTable {
    std::string_view name;
    std::string_view synopsis;  // after "vestra NAME "
    std::string_view summary;   // one line for the command list
    std::span<const OptionRow> options;
    std::string_view notes;  // paragraphs printed after the options
};

// The arguments of one command line, checked against its table.
struct ParsedArgs {
    std::vector<std::string> files;
    std::map<std::string, std::string, std::less<>> values;  // options given, by name
    bool help = false;

    bool has(std::string_view option) const { return values.find(option) != values.end(); }
    const std::string* value(std::string_view option) const;
};

// False with a message (naming the command) in error when an option is unknown or lacks
// its value, or is given twice. "-h" and "--help" ask for help.
bool parse_args(const CommandTable& table, CommandArgs args, ParsedArgs& out, std::string& error);

void print_command_help(const CommandTable& table, std::FILE* to);

// Reads a command line against its table. Empty when the command should go on; otherwise
// the exit code after the usage error was printed (2) or the help was printed (0).
std::optional<int> read_command_line(const CommandTable& table, CommandArgs argv, ParsedArgs& args);

// Whole numbers and seconds within a range; the message names the range.
std::optional<long long> whole_number_in(const ParsedArgs& args, std::string_view option,
                                         long long low, long long high, std::string& error);
std::optional<double> seconds_in(const ParsedArgs& args, std::string_view option, double low,
                                 double high, std::string& error);

}  // namespace cli
