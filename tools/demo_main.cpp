// The tool pointed at a loopback group directory of its own, so a harvest can be watched on
// any machine without the real search service. The window takes no options; this is a second
// program, which takes none either but --help.

#include <chrono>
#include <cstdio>
#include <string_view>

#include "app/application.h"
#include "directory_server.h"

namespace {

constexpr const char* kUsage = "usage: qelvanto-demo [--help]\n";

constexpr const char* kHelp =
    "Opens the window on a loopback directory of its own: 40 pages of made-up groups,\n"
    "answered a little slowly so that Pause and Stop can be tried.\n"
    "\n"
    "  -h, --help  show this help and exit\n";

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) {
        const std::string_view arg = argv[1];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            std::fputs(kHelp, stdout);
            return std::fflush(stdout) == 0 ? 0 : 1;
        }
        std::fprintf(stderr, "qelvanto-demo: unexpected argument '%s'\n%s", argv[1], kUsage);
        return 2;
    }
    qelvanto::tools::DirectoryOptions options;
    options.pages = 40;
    options.make_record = qelvanto::tools::RealisticRecord;
    options.latency = std::chrono::milliseconds(150);  // slow enough to watch, and to pause
    qelvanto::tools::DirectoryServer directory(options);
    if (!directory.Start()) {
        std::fprintf(stderr, "qelvanto-demo: cannot listen on 127.0.0.1\n");
        return 1;
    }
    std::printf("qelvanto-demo: loopback directory at %s (%d pages)\n", directory.BaseUrl().c_str(),
                options.pages);
    std::fflush(stdout);

    qelvanto::CollectOptions collect;
    collect.search_base = qelvanto::Text(directory.BaseUrl());
    const int status = qelvanto::RunApplication(argc, argv, collect, /*open_publisher_page=*/false);
    directory.Stop();
    return status;
}
