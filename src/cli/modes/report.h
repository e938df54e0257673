#pragma once

// What the reports of the harvest store (--changes, --history) share: the store opened to read,
// the report written whole to the output.

#include <functional>
#include <optional>
#include <string>

#include "cli/command_line/command_line.h"
#include "store/harvest_store.h"

namespace qelvanto {

// Makes a report's text from the store; nothing when it cannot, after saying why on standard
// error.
using ReportMaker = std::function<std::optional<std::string>(HarvestStore& store)>;

// Reads the store of `line` (which must exist: exit 2 otherwise), has `make` write the report
// and writes it to the output of `line`, a named file replaced only once the report is whole.
// A report asked for on a standard output that the caller left closed (`standard_output_closed`)
// fails before the store is opened. Returns the exit status: 0 when written, 1 when the store
// cannot be read or the output cannot be written.
int RunStoreReport(const CommandLine& line, bool standard_output_closed, const ReportMaker& make);

}  // namespace qelvanto
