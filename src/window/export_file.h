#pragma once

// Writing the list to a file: all of it in one go, into a temporary file in the same folder
// that is renamed into place, so a failure leaves no partial file behind.

#include <vector>

#include <QString>

#include "collect/row_export.h"

namespace qelvanto {

// Writes `rows` as CSV to `path`. Returns the reason on failure, an empty string on success.
QString SaveRowsAsCsv(const std::vector<ExportRow>& rows, const QString& path);

}  // namespace qelvanto
