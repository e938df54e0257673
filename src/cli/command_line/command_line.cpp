/*
 * Turns the program's argument words into a CommandLine in three passes: it sorts the words into
 * options with their values and operands, has each option's kind check and store its value, and
 * then settles the action. Help wins over version, and version over any task. Otherwise the task
 * is the one the starting options agree on, or the window when none is given. Each given option
 * must go with that task, and each option the task needs must be present. Parsing stops at the
 * first problem, which is returned as a kUsageError line carrying only that message.
 */
#include "cli/command_line/command_line.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

#include "cli/command_line/option_table.h"

namespace qelvanto {
namespace {

// Every refusal is built here, so a caller sees only kUsageError and the message; nothing parsed
// before the problem is kept.
CommandLine Error(std::string message) {
    CommandLine line;
    line.action = CommandLine::Action::kUsageError;
    line.error = std::move(message);
    return line;
}

// A linear search of the option table by long name; the first entry that matches wins, and nullptr
// means the name is unknown.
const OptionSpec* LongOption(std::string_view name) {
    for (const OptionSpec& option : CommandLineOptions())
        if (option.name == name) return &option;
    return nullptr;
}

// A short_name of 0 marks an option without a short form, so that entry must never match.
const OptionSpec* ShortOption(char name) {
    for (const OptionSpec& option : CommandLineOptions())
        if (option.short_name != 0 && option.short_name == name) return &option;
    return nullptr;
}

// The return after the switch covers a value outside the listed cases and falls back to the
// window.
CommandLine::Action ActionOf(Task task) {
    switch (task) {
        case Task::kWindow:
            return CommandLine::Action::kWindow;
        case Task::kHarvest:
            return CommandLine::Action::kHeadless;
        case Task::kChanges:
            return CommandLine::Action::kChanges;
        case Task::kHistory:
            return CommandLine::Action::kHistory;
    }
    return CommandLine::Action::kWindow;
}

// A whole number in decimal digits from `low` to `high`; a minus sign only when `low` is
// negative.
std::optional<std::int64_t> WholeNumberIn(std::string_view text, std::int64_t low,
                                          std::int64_t high) {
    // A leading minus is refused here whenever `low` is not negative. from_chars accepts no '+',
    // and the end check refuses trailing text. With 1 to 10, "5" gives 5, while "11", "5x" and
    // "+5" give nothing.
    if (text.empty() || (text.front() == '-' && low >= 0)) return std::nullopt;
    std::int64_t number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (error != std::errc() || end != text.data() + text.size() || number < low || number > high)
        return std::nullopt;
    return number;
}

// Checks `value` as the kind of `option` says and puts it where the option says; the refusal
// otherwise. Given more than once, the last value holds unless the option adds values.
std::optional<std::string> Take(const OptionSpec& option, std::string_view value,
                                CommandLine& line) {
    using namespace option_value;
    // Each option's value kind chooses one branch below, and the option itself decides where the
    // value lands in `line`.
    return std::visit(
        [&](const auto& kind) -> std::optional<std::string> {
            using Kind = std::decay_t<decltype(kind)>;
            // None is for options such as help and version, which store nothing and are only
            // looked up in `given` later.
            if constexpr (std::is_same_v<Kind, None>) {
                return std::nullopt;
            } else if constexpr (std::is_same_v<Kind, Flag>) {
                kind.set(line);
                return std::nullopt;
            } else if constexpr (std::is_same_v<Kind, NonEmptyText>) {
                if (value.empty()) return Dashed(option) + " needs " + std::string(kind.needs);
                kind.set(line, value);
                return std::nullopt;
            } else if constexpr (std::is_same_v<Kind, RepeatedText>) {
                if (std::optional<std::string> refusal = kind.refusal(value)) return refusal;
                kind.add(line, value);
                return std::nullopt;
            } else if constexpr (std::is_same_v<Kind, WholeNumber>) {
                const std::optional<std::int64_t> number =
                    WholeNumberIn(value, kind.low, kind.high);
                if (!number) {
                    return Dashed(option) + " takes a whole number" +
                           (kind.unit.empty() ? "" : " of " + std::string(kind.unit)) + " from " +
                           std::to_string(kind.low) + " to " + std::to_string(kind.high);
                }
                kind.set(line, *number);
                return std::nullopt;
            } else if constexpr (std::is_same_v<Kind, Choice>) {
                // The words are gathered only to list the choices in the refusal; a match returns
                // before the list is used.
                std::vector<std::string> words;
                for (const Choice::Word& word : kind.words) {
                    if (word.word == value) {
                        word.set(line);
                        return std::nullopt;
                    }
                    words.emplace_back(word.word);
                }
                return Dashed(option) + " takes " + Alternatives(words);
            } else if constexpr (std::is_same_v<Kind, Read>) {
                if (!kind.read(value, line)) return kind.refusal;
                return std::nullopt;
            } else {
                // This static_assert leaves the variant's last kind to this branch; a new kind
                // added to the variant fails to compile here until it gets its own branch.
                static_assert(std::is_same_v<Kind, Special>);
                return kind.take(value, line);
            }
        },
        option.value);
}

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& args) {
    // First the words: which options, with which values, in the order given.
    std::vector<std::pair<const OptionSpec*, std::string_view>> given;
    std::vector<std::string_view> operands;
    bool options_ended = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        // A lone "-" and every word after "--" are operands, and any operand is refused below.
        if (options_ended || arg == "-" || !arg.starts_with('-')) {
            operands.push_back(arg);
        } else if (arg == "--") {
            options_ended = true;
        } else if (arg.starts_with("--")) {
            const std::size_t equals = arg.find('=');
            // For "--limit=5" equals is 7, so the name is substr(2, 5) = "limit" and the value is
            // substr(8) = "5". Without '=' the name runs to the end.
            const std::string_view name = arg.substr(2, equals == arg.npos ? arg.npos : equals - 2);
            const OptionSpec* option = LongOption(name);
            if (option == nullptr) return Error("unknown option '--" + std::string(name) + "'");
            if (!TakesValue(*option)) {
                if (equals != arg.npos)
                    return Error("option '" + Dashed(*option) + "' takes no value");
                // Options without a value keep an empty view, which their kind ignores.
                given.emplace_back(option, std::string_view());
            } else if (equals != arg.npos) {
                given.emplace_back(option, arg.substr(equals + 1));
            } else if (i + 1 < args.size()) {
                // The next word is the value, whatever it looks like.
                given.emplace_back(option, args[++i]);
            } else {
                return Error("option '" + Dashed(*option) + "' needs a value");
            }
        } else {
            // Short options, alone or together ("-hV"); none of them takes a value.
            for (const char name : arg.substr(1)) {
                const OptionSpec* option = ShortOption(name);
                // In "-hV" each letter is looked up on its own; one unknown letter refuses the
                // whole word.
                if (option == nullptr) return Error(std::string("unknown option '-") + name + "'");
                given.emplace_back(option, std::string_view());
            }
        }
    }
    // Only the first operand is named, even when there are several.
    if (!operands.empty())
        return Error("unexpected argument '" + std::string(operands.front()) + "'");

    // Then the values, each checked by its option.
    CommandLine line;
    // Values are checked in the order given and before help is looked at, so a bad value turns
    // even "--help" into a usage error. For an option given twice, the later value replaces the
    // earlier unless its kind adds values.
    for (const auto& [option, value] : given) {
        if (std::optional<std::string> refusal = Take(*option, value, line)) return Error(*refusal);
    }

    // Then what is asked for: help or version before anything else, then the task that the
    // options start, and the options that do not go with it.
    const auto is_given = [&](std::string_view name) {
        return std::any_of(given.begin(), given.end(),
                           [&](const auto& word) { return word.first->name == name; });
    };
    // When both help and version are given, help wins.
    if (is_given("help")) {
        line.action = CommandLine::Action::kHelp;
        return line;
    }
    if (is_given("version")) {
        line.action = CommandLine::Action::kVersion;
        return line;
    }
    // These are the options that start a task, in the order they were given.
    std::vector<const OptionSpec*> starters;
    for (const auto& word : given)
        if (word.first->starts) starters.push_back(word.first);
    Task task = Task::kWindow;
    const OptionSpec* started_by = nullptr;
    if (!starters.empty()) {
        const auto goes_with_every_starter = [&](Task candidate) {
            return std::all_of(starters.begin(), starters.end(), [&](const OptionSpec* starter) {
                return starter->goes_with.Has(candidate);
            });
        };
        // The first starter whose task every starter, including itself, goes with decides the
        // task. Two starters that refuse each other's tasks leave nothing chosen.
        const auto chosen = std::find_if(starters.begin(), starters.end(), [&](const auto* s) {
            return goes_with_every_starter(*s->starts);
        });
        if (chosen == starters.end()) {
            // Name two that start tasks which neither of them goes with (--changes and
            // --history), else two of which one does not go with the other's.
            for (const bool both : {true, false}) {
                // The first pass looks for a pair that refuses each other, the second for a pair
                // where one side refuses, so the mutual clash is the one reported.
                for (std::size_t i = 0; i < starters.size(); ++i) {
                    for (std::size_t j = i + 1; j < starters.size(); ++j) {
                        const bool first_refuses =
                            !starters[i]->goes_with.Has(*starters[j]->starts);
                        const bool second_refuses =
                            !starters[j]->goes_with.Has(*starters[i]->starts);
                        if (both ? first_refuses && second_refuses
                                 : first_refuses || second_refuses)
                            return Error(Dashed(*starters[i]) + " and " + Dashed(*starters[j]) +
                                         " cannot be given together");
                    }
                }
            }
            // Reached only when no pair refuses the other; this happens, for example, when a
            // starter does not go with its own task.
            return Error("the options given start different tasks");
        }
        started_by = *chosen;
        task = *started_by->starts;
    }
    for (const auto& word : given) {
        const OptionSpec& option = *word.first;
        // Options marked `instead` go with any task. Without a starter the task is the window, so
        // every other option must go with the window.
        if (option.instead || option.goes_with.Has(task)) continue;
        std::string message = Dashed(option) + " goes with " + GoesWithText(option);
        if (started_by != nullptr) message += ", not with " + Dashed(*started_by);
        return Error(message);
    }
    // The whole table is searched, not only the given options, so a task that needs an option the
    // user left out is refused.
    for (const OptionSpec& option : CommandLineOptions()) {
        if (option.needed_by.Has(task) && !is_given(option.name))
            return Error((started_by != nullptr ? Dashed(*started_by) : "the window") + " needs " +
                         Dashed(option) + " " + std::string(option.value_name));
    }
    // ActionOf maps the chosen task to its action, and the window is the default when nothing
    // started a task.
    line.action = ActionOf(task);
    return line;
}

}  // namespace qelvanto
