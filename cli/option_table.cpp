/*
 * Turns a command's arguments into files and option values, checked against its table, and prints
 * the help from that same table. read_command_line is the step a command starts with: it runs
 * parse_args, then reports an error or prints the help, or lets the command go on. Values stay
 * text until the command asks for them through whole_number_in or seconds_in, which check the
 * range.
 */
#include "cli/option_table.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace cli {

// Null means the option was not given; a flag that was given yields an empty string. The pointer
// refers into the map, so it is good only as long as args is.
const std::string* ParsedArgs::value(std::string_view option) const {
    const auto it = values.find(option);
    return it == values.end() ? nullptr : &it->second;
}

bool parse_args(const CommandTable& table, CommandArgs args, ParsedArgs& out, std::string& error) {
    const std::string prefix = "vestra " + std::string(table.name) + ": ";
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string_view a = args[i];
        // The scan goes on after a help request, so "--help --bogus" is still a usage error.
        if (a == "-h" || a == "--help") {
            out.help = true;
            continue;
        }
        // A lone "-" names standard output (or input), not an option.
        if (!a.starts_with("-") || a == "-") {
            out.files.emplace_back(a);
            continue;
        }
        const OptionRow* found = nullptr;
        // Names must match exactly: "--rate=8000" or "-j4" is an unknown option, since the value
        // is a separate argument.
        for (const OptionRow& o : table.options) {
            if (o.name == a) found = &o;
        }
        if (found == nullptr) {
            error = prefix + "unknown option '" + std::string(a) + "' (see vestra " +
                    std::string(table.name) + " --help)";
            return false;
        }
        if (out.has(a)) {
            error = prefix + std::string(a) + " is given twice";
            return false;
        }
        std::string value;
        if (!found->value.empty()) {
            if (i + 1 >= args.size()) {
                error =
                    prefix + std::string(a) + " needs a value (" + std::string(found->value) + ")";
                return false;
            }
            // The next argument is taken whatever it looks like. This lets "-o -" name standard
            // output, and also makes "-o -h" store "-h" as the value.
            value = args[++i];
        }
        out.values.emplace(std::string(a), std::move(value));
    }
    return true;
}

std::optional<int> read_command_line(const CommandTable& table, CommandArgs argv,
                                     ParsedArgs& args) {
    std::string error;
    if (!parse_args(table, argv, args, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }
    if (args.help) {
        print_command_help(table, stdout);
        return 0;
    }
    return std::nullopt;
}

void print_command_help(const CommandTable& table, std::FILE* to) {
    std::fprintf(to, "usage: vestra %.*s %.*s\n\n%.*s\n", int(table.name.size()), table.name.data(),
                 int(table.synopsis.size()), table.synopsis.data(), int(table.summary.size()),
                 table.summary.data());
    if (!table.options.empty()) std::fprintf(to, "\noptions:\n");
    for (const OptionRow& o : table.options) {
        // The copy gives printf a terminated string to pad to 16 columns; the views elsewhere are
        // printed with an explicit length because they need not be terminated.
        std::string left(o.name);
        if (!o.value.empty()) {
            left += ' ';
            left += o.value;
        }
        std::fprintf(to, "  %-16s %.*s\n", left.c_str(), int(o.help.size()), o.help.data());
    }
    std::fprintf(to, "  %-16s %s\n", "-h, --help", "show this help and exit");
    if (!table.notes.empty()) {
        std::fprintf(to, "\n%.*s\n", int(table.notes.size()), table.notes.data());
    }
}

namespace {

template <class T>
bool parse_whole(std::string_view text, T& out) {
    // The number must fill the whole text: "12x" stops early, an empty text or a leading space or
    // plus sign does not parse, and an overflowing number gives an error code.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size();
}

std::string range_text(double low, double high) {
    char text[64];
    std::snprintf(text, sizeof(text), "%g..%g", low, high);
    return text;
}

}  // namespace

// An empty result means either not given or refused, and only a refusal sets error. A caller that
// must tell them apart passes in an empty error and looks at it afterwards.
std::optional<long long> whole_number_in(const ParsedArgs& args, std::string_view option,
                                         long long low, long long high, std::string& error) {
    const std::string* text = args.value(option);
    if (text == nullptr) return std::nullopt;
    long long v = 0;
    if (!parse_whole(*text, v) || v < low || v > high) {
        error = std::string(option) + " must be a whole number in " + std::to_string(low) + ".." +
                std::to_string(high) + " (got '" + *text + "')";
        return std::nullopt;
    }
    return v;
}

std::optional<double> seconds_in(const ParsedArgs& args, std::string_view option, double low,
                                 double high, std::string& error) {
    const std::string* text = args.value(option);
    if (text == nullptr) return std::nullopt;
    double v = 0;
    const char* begin = text->c_str();
    char* end = nullptr;
    v = std::strtod(begin, &end);
    // An empty text needs its own test, because strtod then stops at the terminator just as it
    // does after a full number. "nan" parses too and would pass both range comparisons, so
    // isfinite has to catch it.
    if (text->empty() || *end != '\0' || !std::isfinite(v) || v < low || v > high) {
        error = std::string(option) + " must be seconds in " + range_text(low, high) + " (got '" +
                *text + "')";
        return std::nullopt;
    }
    return v;
}

}  // namespace cli
