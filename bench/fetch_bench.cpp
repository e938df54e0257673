// Sequential FetchUrl calls of one 20-record page against the loopback directory.
//   fetch_bench [--url URL] [--requests N] [--conversion C]
// Without --url it starts the directory in-process. Prints requests per second.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "directory_server.h"
#include "web/fetch_url.h"

// Times FetchUrl in a tight loop. It reads flag and value pairs, starts an in-process directory
// when no URL is given, and fetches once to check the page and warm the connection. It then makes
// requests/20 untimed fetches and times the next requests fetches. Each fetch builds a fresh Text
// from the same URL and leaves every other FetchUrl argument empty except the conversion code.
int main(int argc, char** argv) {
    std::string url;
    int requests = 20000;
    int conversion = 1;
    // Flags are read in pairs, so a last flag with no value is ignored; an unknown flag prints the
    // usage and exits with status 2.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i];
        if (arg == "--url")
            url = argv[i + 1];
        else if (arg == "--requests")
            requests = std::atoi(argv[i + 1]);
        else if (arg == "--conversion")
            conversion = std::atoi(argv[i + 1]);
        else {
            std::fprintf(stderr,
                         "usage: fetch_bench [--url URL] [--requests N] [--conversion C]\n");
            return 2;
        }
    }
    // The server lives in main's scope, so it keeps serving until every timed fetch is done; it is
    // built only when no --url was given.
    std::optional<qelvanto::tools::DirectoryServer> directory;
    if (url.empty()) {
        directory.emplace();
        if (!directory->Start()) return 1;
        url = directory->BaseUrl() + "0?callback=groupCallback&name=%61";
    }

    auto fetch = [&] {
        qelvanto::Text target(url.c_str());
        return qelvanto::FetchUrl(target, {}, {}, {}, {}, {}, {}, nullptr, conversion);
    };
    // A page under 1000 bytes means the fetch did not bring back the expected 20-record page, so
    // nothing is timed.
    const std::size_t page_size = fetch().size();  // warms the connection
    if (page_size < 1000) {
        std::fprintf(stderr, "fetch_bench: unexpected page of %zu bytes\n", page_size);
        return 1;
    }
    // Untimed warm-up of one twentieth of the run, e.g. 1,000 fetches for the default 20,000.
    for (int i = 0; i < requests / 20; ++i) fetch();

    const auto start = std::chrono::steady_clock::now();
    std::size_t bytes = 0;
    // The byte total is divided by the request count when printed, giving the average page size.
    for (int i = 0; i < requests; ++i) bytes += fetch().size();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf(
        "FetchUrl: %d requests in %.3f s, %.0f requests/s (conversion %d, %zu bytes per page)\n",
        requests, seconds, requests / seconds, conversion,
        bytes / static_cast<std::size_t>(requests));
    return 0;
}
