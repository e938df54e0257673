#pragma once

// The options of the command line, in one table: each option's name, the kind of value it
// takes and where that value goes, the tasks it goes with, starts and is needed by, and its
// help. The parser, --help, the usage lines and the usage errors are all made from it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cli/command_line/command_line.h"

namespace qelvanto {

// The kinds of value an option takes, each with where the value goes. A refusal is the usage
// error that the option's value makes, without the program's name.
namespace option_value {

// No value and nothing kept: the option starts a task (--changes) or is printed instead of
// running anything (--help).
struct None {};

// No value: the option turns something on.
struct Flag {
    void (*set)(CommandLine& line);
};

// A text that is not empty ("--NAME needs " + `needs` otherwise); given again, the last holds.
struct NonEmptyText {
    std::string_view needs;  // "a file name or '-'"
    void (*set)(CommandLine& line, std::string_view value);
};

// A text that may be given again, each one added after those before it, once `refusal` finds
// nothing wrong with it.
struct RepeatedText {
    std::optional<std::string> (*refusal)(std::string_view value);
    void (*add)(CommandLine& line, std::string_view value);
};

// A whole number from `low` to `high`, in decimal digits (a minus sign only when `low` is
// negative); "--NAME takes a whole number[ of UNIT] from LOW to HIGH" otherwise.
struct WholeNumber {
    std::int64_t low = 0;
    std::int64_t high = 0;
    std::string_view unit = {};  // "milliseconds"; empty: none said
    void (*set)(CommandLine& line, std::int64_t value) = nullptr;
};

// One of a few words, each with what it sets; "--NAME takes a, b or c" otherwise.
struct Choice {
    struct Word {
        std::string_view word;
        void (*set)(CommandLine& line);
    };
    std::vector<Word> words;
};

// A value that a reader of its own takes into the command line, or says it cannot (`refusal`).
struct Read {
    bool (*read)(std::string_view value, CommandLine& line);
    std::string refusal;
};

// A value with rules of its own: `take` checks it, puts it into the command line and returns
// the refusal when it is not taken.
struct Special {
    std::optional<std::string> (*take)(std::string_view value, CommandLine& line);
};

}  // namespace option_value

using OptionValue = std::variant<option_value::None, option_value::Flag, option_value::NonEmptyText,
                                 option_value::RepeatedText, option_value::WholeNumber,
                                 option_value::Choice, option_value::Read, option_value::Special>;

// One option of the command line: everything the parser, --help, the usage lines and the rules
// of the tasks know of it. The table of them is the one place an option is described.
struct OptionSpec {
    std::string_view name;             // without the dashes: "min"
    char short_name = 0;               // 'h' for -h; 0: none
    std::string_view value_name = {};  // "N"; empty: the option takes no value
    // How the usage lines show the value when it differs from `value_name` ("FILE|-").
    std::string_view usage_value = {};
    // The tasks the option goes with; given with any other, it is a usage error.
    Tasks goes_with = {};
    // The task it starts. The task done is one that an option given starts and that every
    // option given that starts one goes with (--keyword starts the harvest, but goes with
    // --changes, which starts a report); without such an option, the window.
    std::optional<Task> starts = {};
    // The tasks that cannot be done without this option.
    Tasks needed_by = {};
    // Printed instead of running anything (--help, --version); goes with everything.
    bool instead = false;
    // For --help: paragraphs separated by line breaks, each wrapped to the help's width.
    std::string help;
    // What the option takes and where it goes (None and Flag take no value).
    OptionValue value = option_value::None{};
};

// Every option, in the order --help lists them.
const std::vector<OptionSpec>& CommandLineOptions();

// Whether the option takes a value ("--min N"), and whether it may be given more than once to
// add values ("--keyword KEYWORD...").
bool TakesValue(const OptionSpec& option);
bool Repeats(const OptionSpec& option);

// "--min".
std::string Dashed(const OptionSpec& option);
// "a", "a or b", "a, b or c".
std::string Alternatives(const std::vector<std::string>& parts);
// The options that start `task`, in the order of the table.
std::vector<const OptionSpec*> Starters(Task task);
// "the window, --keyword or --keywords-file": what the option goes with, as a person asks for it.
std::string GoesWithText(const OptionSpec& option);

}  // namespace qelvanto
