#pragma once

// The program's entry: reads the command line, answers --help and --version, runs the harvest
// without a window, and hands the window to `start_window`. Nothing here loads the window's
// libraries, so a harvest without a window starts without them.

#include <functional>
#include <optional>

#include "cli/command_line/command_line.h"

namespace qelvanto {

// Starts the window for `command_line`; `argv` is the program's own. Returns the exit status.
using WindowStarter = std::function<int(const CommandLine& command_line, char** argv)>;

// Which of the standard descriptors 0, 1 and 2 the caller left closed (`>&-`).
struct ClosedStandardDescriptors {
    bool input = false;
    bool output = false;
    bool error = false;
};

// `closed` says which standard descriptors were closed before OpenMissingStandardDescriptors.
int RunTool(int argc, char** argv, const WindowStarter& start_window,
            ClosedStandardDescriptors closed = {});

// Opens /dev/null onto each of descriptors 0, 1 and 2 that the caller left closed (`2>&-`).
// Otherwise the next file the tool opens would take that number, and the log would be
// written into the rows' file. Says which were closed; nothing when they cannot be opened.
std::optional<ClosedStandardDescriptors> OpenMissingStandardDescriptors();

// Replaces the process with the window program, which takes the same arguments: beside this
// program (the build tree, or both in one folder) or in ../libexec/qelvanto/ from it (as
// installed). Returns only when it cannot, after saying why on standard error.
int ExecWindowProgram(char** argv);

}  // namespace qelvanto
