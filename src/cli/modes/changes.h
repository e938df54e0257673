#pragma once

// --changes: what changed for each keyword of the store between its last two finished harvests
// (or the last one at or before --since and the latest).

#include "cli/command_line/command_line.h"

namespace qelvanto {

// Writes the changes report of the store of `line` to its output (see RunStoreReport). A keyword
// with nothing to compare, and a compared harvest that lists a group more than once, are named
// on standard error. Returns the exit status.
int RunChanges(const CommandLine& line, bool standard_output_closed = false);

}  // namespace qelvanto
