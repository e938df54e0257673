/*
 * Runs the --history report through RunStoreReport. The callback asks the store for the harvests
 * of the line's keywords in the line's format and hands back the text whole.
 */
#include "cli/modes/history.h"

#include <cstdio>
#include <optional>
#include <string>
#include <utility>

#include "cli/modes/report.h"
#include "store/store_report.h"

namespace qelvanto {

int RunHistory(const CommandLine& line, bool standard_output_closed) {
    return RunStoreReport(line, standard_output_closed,
                          [&](HarvestStore& store) -> std::optional<std::string> {
                              StoreResult<std::string> report =
                                  ReportHistory(store, line.harvest.keywords, line.harvest.format);
                              // A failed report gives no text: RunStoreReport returns 1 and no
                              // output is opened.
                              if (!report) {
                                  std::fprintf(stderr, "qelvanto: %s\n", report.error.c_str());
                                  return std::nullopt;
                              }
                              return std::move(*report.value);
                          });
}

}  // namespace qelvanto
