// The command line of every Ravlo program, parsed one way.
//
// Each program describes itself once: its name, what its operands are, a
// short summary, its options (long name, short letter, value name, help
// text and what to do with the value) and the text that follows the option
// list. `cli::parse` reads argv with getopt_long in that light and adds the
// two options every program has: --help (-h) prints the usage on standard
// output and --version (-V) the version, both ending the program with
// status 0. A wrong option, a missing or bad value, or too few or too many
// operands is one line on standard error and status 1.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace cli {

// One option of a program.
struct option {
    const char* long_name;    // "port" for --port
    char short_name = 0;      // 'p' for -p; 0: long form only
    const char* value = nullptr;  // the value's name in the help ("PORT"); null: takes none
    const char* help = "";    // one or more lines; later lines are indented like the first
    // Takes the option (and its value, null without one); false when the
    // value is bad, after one line on standard error.
    std::function<bool(const char* value)> take;
};

// A program's command line.
struct program {
    const char* name = nullptr;   // for messages; null: the zeroth argument
    const char* package_name = "";  // the name --version shows ("ravlo-list")
    const char* operands = "";    // "SONG OUT.mid", after "Usage: NAME [OPTION]..."
    const char* summary = "";     // what the program does, printed after the usage line
    std::vector<option> options;
    std::string epilogue;         // printed after the option list
    int min_operands = 0;
    int max_operands = -1;        // -1: any number (further operands are the program's to ignore)
    bool options_first = false;   // true: the first operand ends the options
};

// What the command line asks for.
struct parsed {
    enum class outcome { run, done, error };
    outcome what = outcome::run;
    std::vector<const char*> operands;  // in order, when `what` is run

    // The exit status for `done` (0) and `error` (1).
    int status() const { return what == outcome::error ? 1 : 0; }
};

// Reads the command line of `program`.
parsed parse(const program& program, int argc, char** argv);

// The --help text.
std::string help_text(const program& program, const char* name);

// The name messages start with: the program's own, else the zeroth argument.
const char* message_name(const program& program, int argc, char** argv);

}  // namespace cli
