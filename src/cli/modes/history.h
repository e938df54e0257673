#pragma once

// --history: the harvests recorded in the store, newest first.

#include "cli/command_line/command_line.h"

namespace qelvanto {

// Writes the harvests of the store of `line` (of its keywords, or all) to its output (see
// RunStoreReport). Returns the exit status.
int RunHistory(const CommandLine& line, bool standard_output_closed = false);

}  // namespace qelvanto
