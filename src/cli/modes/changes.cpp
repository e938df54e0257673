/*
 * Runs the --changes report through RunStoreReport. The callback asks the store for the changes of
 * the line's keywords, from --since on, in the line's format. It names on standard error each
 * keyword left uncompared and each repeated group, then hands back the report's text to be
 * written.
 */
#include "cli/modes/changes.h"

#include <cstdio>
#include <optional>
#include <string>
#include <utility>

#include "cli/modes/report.h"
#include "store/store_report.h"

namespace qelvanto {

int RunChanges(const CommandLine& line, bool standard_output_closed) {
    return RunStoreReport(
        line, standard_output_closed, [&](HarvestStore& store) -> std::optional<std::string> {
            StoreResult<ChangesReport> report =
                ReportChanges(store, line.harvest.keywords, line.since, line.harvest.format);
            // With no text, RunStoreReport returns 1 before the output is opened.
            if (!report) {
                std::fprintf(stderr, "qelvanto: %s\n", report.error.c_str());
                return std::nullopt;
            }
            // These notes do not change the exit status: the report of the other keywords is still
            // written.
            for (const std::string& keyword : report.value->uncompared) {
                std::fprintf(stderr,
                             "qelvanto: no changes for \"%s\": fewer than two finished harvests "
                             "of the same search base and minimum to compare%s\n",
                             keyword.c_str(), line.since ? " (one at or before --since)" : "");
            }
            for (const RepeatedGroups& repeated : report.value->repeated)
                std::fprintf(stderr, "qelvanto: %s\n", RepeatedGroupsText(repeated).c_str());
            return std::move(report.value->text);
        });
}

}  // namespace qelvanto
