#pragma once

// The tool's command line, read before anything of Qt exists: the window by default, usage
// and version texts, another directory, the harvest without a window, and the reports of the
// harvest store. The options are described in one table (option_table.h), from which the
// parser here and the help (usage.h) are made.

#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "cli/headless.h"
#include "cli/shard.h"
#include "store/harvest_store.h"

namespace qelvanto {

// What one start of the program does.
enum class Task {
    kWindow,   // the window, as without options
    kHarvest,  // the harvest without a window
    kChanges,  // what changed in the store (--changes)
    kHistory,  // the harvests recorded in the store (--history)
};
inline constexpr Task kAllTasks[] = {Task::kWindow, Task::kHarvest, Task::kChanges, Task::kHistory};

// A set of tasks.
class Tasks {
  public:
    constexpr Tasks() = default;
    constexpr Tasks(std::initializer_list<Task> tasks) {
        for (const Task task : tasks) bits_ |= Bit(task);
    }
    constexpr bool Has(Task task) const { return (bits_ & Bit(task)) != 0; }
    constexpr bool empty() const { return bits_ == 0; }

  private:
    static constexpr unsigned Bit(Task task) { return 1u << static_cast<unsigned>(task); }
    unsigned bits_ = 0;
};

struct CommandLine {
    enum class Action {
        kWindow,      // the window, as without options
        kHelp,        // --help: usage on stdout, exit 0
        kVersion,     // --version: version on stdout, exit 0
        kHeadless,    // --keyword or --keywords-file: a harvest without a window
        kChanges,     // --changes: what changed, from the store
        kHistory,     // --history: the harvests in the store
        kUsageError,  // `error` says what is wrong; short usage on stderr, exit 2
    };
    Action action = Action::kWindow;
    std::string error;

    // The harvest as the options ask for it. Its search base, proxy, delay and store hold for
    // the window's harvests too; the rest is for the harvest without a window: the keywords of
    // --keyword in the order given (UTF-8, none empty; those of --keywords-file follow once
    // ReadKeywordsFile has read it), the minimum (an integer, as the window's edit box holds
    // it), how rows are written and whether a group number is written only once. The reports
    // take their keywords, format and store from here too.
    HeadlessOptions harvest;
    // --keywords-file: the file ("-": stdin) whose keywords follow those of --keyword.
    std::optional<std::string> keywords_file;
    // --output: where the rows or the report go ("-": stdout).
    std::string output = "-";
    // --since: the changes are counted from the last finished harvest started at or before it.
    std::optional<StoreClock::time_point> since;
    // --shard: the harvest keeps only this share of the keywords (KeepShareOfKeywords).
    std::optional<Shard> shard;
};

// `args` without the program name. GNU style: "--name value" or "--name=value", short options
// alone or together ("-hV"), "--" ends the options; no operands are taken.
CommandLine ParseCommandLine(const std::vector<std::string>& args);

}  // namespace qelvanto
