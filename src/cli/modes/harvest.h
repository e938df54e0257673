#pragma once

// The harvest without a window as the command line runs it: the output file, the store, the
// stop signals and what the last line on standard error says.

#include <string>

#include "cli/headless.h"

namespace qelvanto {

// The command-line harvest: opens the output ("-": standard output), stops like the Stop button on
// SIGINT or SIGTERM, and returns the exit status (0 finished, 1 a page or the output failed, 128 +
// the signal's number when stopped by a signal). A named output file is replaced when the harvest
// ends by itself or is stopped; after a failed page it stays as it was and the rows so far go to
// the same name with ".partial"; after a failed write it stays as it was, and the harvest ends at
// once. Rows asked for on a standard output that the caller left closed
// (`standard_output_closed`) fail before the first request. Its last line on standard error says
// what was written where, and the store it was recorded in (whether it was made just now) or why
// the store stopped recording.
int RunHeadless(const HeadlessOptions& options, const std::string& output,
                bool standard_output_closed = false);

}  // namespace qelvanto
