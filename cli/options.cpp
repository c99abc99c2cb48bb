// The shared command-line parser: a program's option table turned into
// getopt_long's, its messages and its help text.
#include "cli/options.h"

#include <getopt.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace cli {

namespace {

// Codes above any character for options that have no short letter.
constexpr int long_only_code = 256;

// The "-p, --port=PORT" column of one option.
std::string option_column(const option& o) {
    // Both beginnings are six characters wide, so the long names line up with or without a letter.
    std::string text = o.short_name != 0 ? std::string("  -") + o.short_name + ", " : std::string("      ");
    text += std::string("--") + o.long_name;
    if (o.value != nullptr) text += std::string("=") + o.value;
    return text;
}

// An option as it was written, for messages: "--bogus" or "-x".
std::string as_written(int argc, char** argv, int code) {
    if (code != 0 && code != '?' && code != ':') return std::string("-") + static_cast<char>(code);
    // After a rejected long option, optind stands just past it, so the argument before it is the
    // one to quote.
    const int at = optind - 1;
    std::string text = at > 0 && at < argc && argv[at] != nullptr ? argv[at] : "?";
    // Short options can be written together, so the letter comes from optopt: an unknown x in
    // "-vx" is named "-x". Long ones keep their text up to the "=", so "--bogus=3" becomes
    // "--bogus".
    if (text.rfind("--", 0) != 0 && optopt != 0) text = std::string("-") + static_cast<char>(optopt);
    return text.substr(0, text.find('='));
}

}  // namespace

const char* message_name(const program& program, int argc, char** argv) {
    if (program.name != nullptr) return program.name;
    return argc > 0 && argv[0] != nullptr ? argv[0] : program.package_name;
}

std::string help_text(const program& program, const char* name) {
    std::string text = std::string("Usage: ") + name + " [OPTION]... " + program.operands + "\n";
    if (*program.summary != '\0') text += program.summary;
    text += "\n";
    // A copy, so that --help and --version can be listed last without entering the program's own
    // table.
    std::vector<option> all = program.options;
    all.push_back({"help", 'h', nullptr, "display this help and exit", nullptr});
    all.push_back({"version", 'V', nullptr, "output version information and exit", nullptr});
    std::size_t width = 0;
    for (const auto& o : all) width = std::max(width, option_column(o).size());
    // Two spaces part the longest column from the help. If "  -p, --port=PORT" is the longest,
    // with 17 characters, every help text starts after 19.
    width += 2;
    for (const auto& o : all) {
        std::string column = option_column(o);
        column.resize(width, ' ');
        std::string help = o.help;
        // Each line after the first is padded to the help column. The step of width + 1 passes the
        // newline and the padding just put in; a newline at the very end gets none.
        for (std::size_t at = 0; (at = help.find('\n', at)) != std::string::npos && at + 1 < help.size();
             at += width + 1)
            help.insert(at + 1, std::string(width, ' '));
        text += column + help + "\n";
    }
    if (!program.epilogue.empty()) text += "\n" + program.epilogue;
    return text;
}

parsed parse(const program& program, int argc, char** argv) {
    const char* name = message_name(program, argc, argv);
    parsed result;
    auto fail = [&](const std::string& line) {
        std::fprintf(stderr, "%s: %s\n", name, line.c_str());
        result.what = parsed::outcome::error;
        return result;
    };

    std::vector<::option> table;
    // '+': stop at the first operand; ':': a missing value is told apart from an unknown option.
    std::string letters = program.options_first ? "+:" : ":";
    // Runs parallel to program.options: codes[i] belongs to options[i], which is how a code from
    // getopt_long finds its way back to its option.
    std::vector<int> codes;
    for (std::size_t i = 0; i < program.options.size(); i++) {
        const option& o = program.options[i];
        // An option without a letter gets its code from its place in the table: the one at index 3
        // becomes 259, which no letter can equal.
        const int code = o.short_name != 0 ? o.short_name : long_only_code + static_cast<int>(i);
        codes.push_back(code);
        table.push_back({o.long_name, o.value != nullptr ? required_argument : no_argument, nullptr, code});
        if (o.short_name != 0) letters += std::string(1, o.short_name) + (o.value != nullptr ? ":" : "");
    }
    // These two have no entry in `codes`, so the loop below must deal with 'h' and 'V' before it
    // searches there.
    table.push_back({"help", no_argument, nullptr, 'h'});
    table.push_back({"version", no_argument, nullptr, 'V'});
    // getopt_long knows no table length and stops at this row of zeros.
    table.push_back({nullptr, 0, nullptr, 0});
    letters += "hV";

    optind = 0;  // a full restart of the parser, also when it ran before
    opterr = 0;  // the messages are ours, one line each
    for (int c; (c = getopt_long(argc, argv, letters.c_str(), table.data(), nullptr)) != -1;) {
        // Ends the parse at once, so help is shown even when operands are missing. Options that
        // stood before it have already been taken.
        if (c == 'h') {
            std::fputs(help_text(program, name).c_str(), stdout);
            result.what = parsed::outcome::done;
            return result;
        }
        if (c == 'V') {
            std::printf("%s (Ravlo) %s\n", program.package_name, RAVLO_VERSION);
            result.what = parsed::outcome::done;
            return result;
        }
        if (c == '?')
            return fail("unrecognized option '" + as_written(argc, argv, 0) + "' (try '" + name +
                        " --help')");
        if (c == ':') return fail("option '" + as_written(argc, argv, 0) + "' needs a value");
        for (std::size_t i = 0; i < codes.size(); i++) {
            if (codes[i] != c) continue;
            const auto& take = program.options[i].take;
            // An option with no `take` is accepted and does nothing. When `take` returns false it
            // has already written its line, so the error is set here without `fail`, which would
            // print a second one.
            if (take && !take(program.options[i].value != nullptr ? optarg : nullptr)) {
                result.what = parsed::outcome::error;
                return result;
            }
        }
    }
    // getopt_long normally moves operands behind the options, so the rest from optind on is
    // operands. With options_first nothing is moved, and whatever follows the first operand counts
    // as one, even "-x". The pointers are those of argv, not copies.
    for (int i = optind; i < argc; i++) result.operands.push_back(argv[i]);
    const int count = static_cast<int>(result.operands.size());
    if (count < program.min_operands) {
        std::fprintf(stderr, "%s: Not enough arguments\n", name);
        result.what = parsed::outcome::error;
        return result;
    }
    // A negative maximum turns the check off. Otherwise the index is that of the first operand too
    // many: with a maximum of 2 and the operands a, b and c, the message names c.
    if (program.max_operands >= 0 && count > program.max_operands)
        return fail(std::string("too many arguments, from '") + result.operands[program.max_operands] +
                    "' on (try '" + name + " --help')");
    return result;
}

}  // namespace cli
