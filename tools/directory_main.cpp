// Serves the loopback group directory from the command line until interrupted.
//   qelvanto-directory [--port N] [--pages N] [--records N] [--latency-ms N] [--realistic]
// Prints the search base URL on the first line of standard output.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <pthread.h>

#include "directory_server.h"

namespace {

int Usage() {
    std::fprintf(stderr,
                 "usage: qelvanto-directory [--port N] [--pages N] [--records N] [--latency-ms N] "
                 "[--realistic]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    qelvanto::tools::DirectoryOptions options;
    int port = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--realistic") {
            options.make_record = qelvanto::tools::RealisticRecord;
            continue;
        }
        if (i + 1 >= argc) return Usage();
        const int value = std::atoi(argv[++i]);
        if (arg == "--port") {
            port = value;
        } else if (arg == "--pages") {
            options.pages = value;
        } else if (arg == "--records") {
            options.records_per_page = value;
        } else if (arg == "--latency-ms") {
            options.latency = std::chrono::milliseconds(value);
        } else {
            return Usage();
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
