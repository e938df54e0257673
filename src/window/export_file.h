#pragma once

// Writing the list to a file: all of it in one go, into a temporary file in the same folder
// that is renamed into place, so a failure leaves no partial file behind.

#include <memory>
#include <string>
#include <vector>

#include <QFileDialog>
#include <QString>
#include <QWidget>

#include "collect/row_export.h"

namespace qelvanto {

// Writes `rows` as CSV to `path`. Returns the reason on failure, an empty string on success.
QString SaveRowsAsCsv(const std::vector<GroupRow>& rows, const QString& path);
// Writes `bytes` to `path` in the same way.
QString SaveBytes(const std::string& bytes, const QString& path);

// The name an export proposes before the window has written a file.
inline constexpr char kDefaultExportName[] = "qelvanto.csv";

// The export's save dialog over `parent`, not yet shown, proposing `proposed`: a bare name in
// the dialog's own folder, or a path, whose folder the dialog opens in with its name filled in.
std::unique_ptr<QFileDialog> MakeExportDialog(QWidget* parent, const QString& proposed);

}  // namespace qelvanto
