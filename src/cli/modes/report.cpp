/*
 * Writes a report made from the harvest store. The steps run in a fixed order: standard output is
 * checked, the store is opened to read, the report is made whole, and only then is the output
 * opened. The report is then written out fully and committed.
 */
#include "cli/modes/report.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>

#include <unistd.h>

#include "cli/output_file.h"
#include "store/open_store.h"

namespace qelvanto {

int RunStoreReport(const CommandLine& line, bool standard_output_closed, const ReportMaker& make) {
    if (line.output == "-" && standard_output_closed) {
        // The descriptor is open on /dev/null by now, which would take the report without a word.
        std::fprintf(stderr, "qelvanto: cannot write to standard output: %s\n",
                     std::strerror(EBADF));
        return 1;
    }
    // Opened before the output. A store that cannot be opened exits 2, and no output file is made
    // or replaced.
    StoreResult<std::unique_ptr<HarvestStore>> opened = OpenStoreToRead(line.harvest.store);
    if (!opened) {
        std::fprintf(stderr, "qelvanto: %s\n", opened.error.c_str());
        return 2;
    }
    // The report is made before the output is opened, so a report that fails leaves a named output
    // file untouched.
    const std::optional<std::string> text = make(**opened.value);
    if (!text) return 1;

    const std::string shown = line.output == "-" ? "to standard output" : line.output;
    OutputFile file(line.output);
    if (!file.Open()) {
        std::fprintf(stderr, "qelvanto: cannot open %s: %s\n", line.output.c_str(),
                     std::strerror(errno));
        return 1;
    }
    // A write may take only part of the bytes. The loop goes on from where it stopped and tries
    // again after EINTR; for example, 10000 bytes may go out as 8192 and then 1808.
    for (std::string_view rest = *text; !rest.empty();) {
        const ssize_t written = ::write(file.fd(), rest.data(), rest.size());
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) {
            const int error = errno;
            // The temporary file is removed, so a named output stays as it was.
            file.Discard();
            std::fprintf(stderr, "qelvanto: cannot write %s: %s\n", shown.c_str(),
                         std::strerror(error));
            return 1;
        }
        rest.remove_prefix(static_cast<std::size_t>(written));
    }
    // Commit flushes the file and moves it into place; a lost write may show only here.
    if (!file.Commit()) {
        std::fprintf(stderr, "qelvanto: cannot write %s: %s\n", shown.c_str(),
                     std::strerror(errno));
        return 1;
    }
    return 0;
}

}  // namespace qelvanto
