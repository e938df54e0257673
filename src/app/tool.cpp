#include "app/tool.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "cli/command_line/keywords_file.h"
#include "cli/command_line/usage.h"
#include "cli/headless.h"
#include "cli/output_file.h"
#include "store/open_store.h"
#include "store/store_report.h"

namespace qelvanto {

int RunTool(int argc, char** argv, const WindowStarter& start_window,
            ClosedStandardDescriptors closed) {
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    const CommandLine command_line = ParseCommandLine(args);
    switch (command_line.action) {
        case CommandLine::Action::kHelp:
            std::fputs(UsageText().c_str(), stdout);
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
            CommandLine line = command_line;
            if (const std::optional<std::string> problem = ReadKeywordsFile(line)) {
                std::fprintf(stderr, "qelvanto: %s\n%s", problem->c_str(),
                             ShortUsageText().c_str());
                return 2;
            }
            if (line.action != CommandLine::Action::kHeadless)
                return RunStoreReport(line, closed.output);
            KeepShareOfKeywords(line);
            return RunHeadless(line.harvest, line.output, closed.output);
        }
        case CommandLine::Action::kWindow:
            break;
    }
    return start_window(command_line, argv);
}

int RunStoreReport(const CommandLine& line, bool standard_output_closed) {
    if (line.output == "-" && standard_output_closed) {
        // The descriptor is open on /dev/null by now, which would take the report without a word.
        std::fprintf(stderr, "qelvanto: cannot write to standard output: %s\n",
                     std::strerror(EBADF));
        return 1;
    }
    StoreResult<std::unique_ptr<HarvestStore>> opened = OpenStoreToRead(line.harvest.store);
    if (!opened) {
        std::fprintf(stderr, "qelvanto: %s\n", opened.error.c_str());
        return 2;
    }
    HarvestStore& store = **opened.value;
    const std::vector<std::string>& keywords = line.harvest.keywords;
    const RowFormat format = line.harvest.format;
    std::string text;
    if (line.action == CommandLine::Action::kChanges) {
        StoreResult<ChangesReport> report = ReportChanges(store, keywords, line.since, format);
        if (!report) {
            std::fprintf(stderr, "qelvanto: %s\n", report.error.c_str());
            return 1;
        }
        for (const std::string& keyword : report.value->uncompared) {
            std::fprintf(stderr,
                         "qelvanto: no changes for \"%s\": fewer than two finished harvests of "
                         "the same search base and minimum to compare%s\n",
                         keyword.c_str(), line.since ? " (one at or before --since)" : "");
        }
        for (const RepeatedGroups& repeated : report.value->repeated)
            std::fprintf(stderr, "qelvanto: %s\n", RepeatedGroupsText(repeated).c_str());
        text = std::move(report.value->text);
    } else {
        StoreResult<std::string> report = ReportHistory(store, keywords, format);
        if (!report) {
            std::fprintf(stderr, "qelvanto: %s\n", report.error.c_str());
            return 1;
        }
        text = std::move(*report.value);
    }

    const std::string shown = line.output == "-" ? "to standard output" : line.output;
    OutputFile file(line.output);
    if (!file.Open()) {
        std::fprintf(stderr, "qelvanto: cannot open %s: %s\n", line.output.c_str(),
                     std::strerror(errno));
        return 1;
    }
    for (std::string_view rest = text; !rest.empty();) {
        const ssize_t written = ::write(file.fd(), rest.data(), rest.size());
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) {
            const int error = errno;
            file.Discard();
            std::fprintf(stderr, "qelvanto: cannot write %s: %s\n", shown.c_str(),
                         std::strerror(error));
            return 1;
        }
        rest.remove_prefix(static_cast<std::size_t>(written));
    }
    if (!file.Commit()) {
        std::fprintf(stderr, "qelvanto: cannot write %s: %s\n", shown.c_str(),
                     std::strerror(errno));
        return 1;
    }
    return 0;
}

std::optional<ClosedStandardDescriptors> OpenMissingStandardDescriptors() {
    const auto open_if_closed = [](int fd, bool& was_closed) {
        was_closed = ::fcntl(fd, F_GETFD) == -1 && errno == EBADF;
        // The lower numbers are open by now, so the new descriptor gets this one.
        return !was_closed || ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY) == fd;
    };
    ClosedStandardDescriptors closed;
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
    if (length <= 0 || static_cast<std::size_t>(length) >= path.size()) return {};
    const std::string program(path.data(), static_cast<std::size_t>(length));
    return program.substr(0, program.rfind('/') + 1);
}
}  // namespace

int ExecWindowProgram(char** argv) {
    const std::string folder = ProgramFolder();
    int error = ENOENT;
    for (const char* place : {"", "../libexec/qelvanto/"}) {
        if (folder.empty()) break;  // nowhere to look
        const std::string program = folder + place + "qelvanto-window";
        ::execv(program.c_str(), argv);
        error = errno;  // only returns when it failed
        if (error != ENOENT) break;
    }
    std::fprintf(stderr, "qelvanto: cannot start the window program (qelvanto-window): %s\n",
                 std::strerror(error));
    return 1;
}

}  // namespace qelvanto
