// Serves the loopback group directory from the command line until interrupted.
//   qelvanto-directory [--port N] [--pages N] [--records N] [--latency-ms N] [--realistic]
//   qelvanto-directory --help
// Prints the search base URL on the first line of standard output.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <pthread.h>

#include "directory_server.h"

namespace {

constexpr const char* kUsage =
    "usage: qelvanto-directory [--port N] [--pages N] [--records N] [--latency-ms N] "
    "[--realistic]\n";

constexpr const char* kHelp =
    "Serves a made-up group directory on 127.0.0.1 until interrupted, and prints its search\n"
    "base on the first line.\n"
    "\n"
    "  --port N        listen on port N (default: one the system picks)\n"
    "  --pages N       pages of groups before the empty page that ends a harvest (default 3)\n"
    "  --records N     groups a page (default 20)\n"
    "  --latency-ms N  wait N milliseconds before each answer (default 0)\n"
    "  --realistic     names like the real directory's\n"
    "  -h, --help      show this help and exit\n";

// A usage error: said on standard error, with the usage, and the exit status 2.
int UsageError(const std::string& problem) {
    std::fprintf(stderr, "qelvanto-directory: %s\n%s", problem.c_str(), kUsage);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    qelvanto::tools::DirectoryOptions options;
    int port = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            std::fputs(kHelp, stdout);
            return std::fflush(stdout) == 0 ? 0 : 1;
        }
        if (arg == "--realistic") {
            options.make_record = qelvanto::tools::RealisticRecord;
            continue;
        }
        const bool takes_value =
            arg == "--port" || arg == "--pages" || arg == "--records" || arg == "--latency-ms";
        if (!takes_value) return UsageError("unknown option '" + arg + "'");
        if (i + 1 >= argc) return UsageError("option '" + arg + "' needs a value");
        const int value = std::atoi(argv[++i]);
        if (arg == "--port") {
            port = value;
        } else if (arg == "--pages") {
            options.pages = value;
        } else if (arg == "--records") {
            options.records_per_page = value;
        } else {
            options.latency = std::chrono::milliseconds(value);
        }
    }
    // Blocked before the server starts its threads, which inherit the mask, so that only the
    // wait below takes the signal.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    qelvanto::tools::DirectoryServer server(options);
    if (!server.Start(port)) {
        std::fprintf(stderr, "qelvanto-directory: cannot listen on 127.0.0.1:%d\n", port);
        return 1;
    }
    std::printf("%s\n", server.BaseUrl().c_str());
    std::fflush(stdout);
    int signal_number = 0;
    sigwait(&stop_signals, &signal_number);
    server.Stop();
    std::printf("requests %zu connections %zu\n", server.RequestCount(), server.ConnectionCount());
    return 0;
}
