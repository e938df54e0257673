/*
 * Decides from the parsed command line what the program does: print help or the version, report a
 * usage error, run a headless harvest, a changes report or a history report, or replace this
 * process with the window program. Before any of that, OpenMissingStandardDescriptors points each
 * closed standard descriptor at /dev/null and records which ones were closed, so that a later open
 * cannot take over descriptor 0, 1 or 2.
 */
#include "app/tool.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "cli/command_line/keywords_file.h"
#include "cli/command_line/usage.h"
#include "cli/modes/changes.h"
#include "cli/modes/harvest.h"
#include "cli/modes/history.h"

namespace qelvanto {

int RunTool(int argc, char** argv, const WindowStarter& start_window,
            ClosedStandardDescriptors closed) {
    // argv[0] is the program name and is skipped; when argc is 0 the argument list is empty.
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    const CommandLine command_line = ParseCommandLine(args);
    switch (command_line.action) {
        case CommandLine::Action::kHelp:
            std::fputs(UsageText().c_str(), stdout);
            // A write error surfaces at the flush, so output that could not be written gives
            // status 1 instead of 0.
            return std::fflush(stdout) == 0 ? 0 : 1;
        case CommandLine::Action::kVersion:
            std::fputs(VersionText().c_str(), stdout);
            return std::fflush(stdout) == 0 ? 0 : 1;
        case CommandLine::Action::kUsageError:
            std::fprintf(stderr, "qelvanto: %s\n%s", command_line.error.c_str(),
                         ShortUsageText().c_str());
            return 2;
        case CommandLine::Action::kHeadless:
        case CommandLine::Action::kChanges:
        case CommandLine::Action::kHistory: {
            // The keywords file is read into a copy, since command_line itself stays const.
            CommandLine line = command_line;
            if (const std::optional<std::string> problem = ReadKeywordsFile(line)) {
                std::fprintf(stderr, "qelvanto: %s\n%s", problem->c_str(),
                             ShortUsageText().c_str());
                return 2;
            }
            if (line.action == CommandLine::Action::kChanges)
                return RunChanges(line, closed.output);
            if (line.action == CommandLine::Action::kHistory)
                return RunHistory(line, closed.output);
            KeepShareOfKeywords(line);
            return RunHeadless(line.harvest, line.output, closed.output);
        }
        case CommandLine::Action::kWindow:
            break;
    }
    // Only kWindow gets here, and the untouched argv is passed on so the window program sees the
    // same arguments.
    return start_window(command_line, argv);
}

std::optional<ClosedStandardDescriptors> OpenMissingStandardDescriptors() {
    const auto open_if_closed = [](int fd, bool& was_closed) {
        // F_GETFD fails with EBADF only when the descriptor is not open.
        was_closed = ::fcntl(fd, F_GETFD) == -1 && errno == EBADF;
        // The lower numbers are open by now, so the new descriptor gets this one.
        return !was_closed || ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY) == fd;
    };
    ClosedStandardDescriptors closed;
    // The checks run 0, 1, 2 in that order, which is what makes each open() land on the number
    // checked; any failure yields no value.
    if (!open_if_closed(STDIN_FILENO, closed.input) ||
        !open_if_closed(STDOUT_FILENO, closed.output) ||
        !open_if_closed(STDERR_FILENO, closed.error))
        return {};
    return closed;
}

namespace {
// The folder of the running program, with a trailing "/"; empty when it cannot be told.
std::string ProgramFolder() {
    std::vector<char> path(4096);
    const ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size());
    // A length equal to the buffer size may be a truncated path, so it counts as unknown.
    if (length <= 0 || static_cast<std::size_t>(length) >= path.size()) return {};
    const std::string program(path.data(), static_cast<std::size_t>(length));
    // For example, "/usr/bin/qelvanto" gives "/usr/bin/".
    return program.substr(0, program.rfind('/') + 1);
}
}  // namespace

int ExecWindowProgram(char** argv) {
    const std::string folder = ProgramFolder();
    int error = ENOENT;
    // The program's own folder is tried first, then, for example, "/usr/bin/../libexec/qelvanto/".
    for (const char* place : {"", "../libexec/qelvanto/"}) {
        if (folder.empty()) break;  // nowhere to look
        const std::string program = folder + place + "qelvanto-window";
        ::execv(program.c_str(), argv);
        error = errno;  // only returns when it failed
        // Only a missing file moves on to the next place; any other error ends the search and is
        // the one reported.
        if (error != ENOENT) break;
    }
    std::fprintf(stderr, "qelvanto: cannot start the window program (qelvanto-window): %s\n",
                 std::strerror(error));
    return 1;
}

}  // namespace qelvanto
