#include "window/export_file.h"

#include <QSaveFile>

namespace qelvanto {

QString SaveRowsAsCsv(const std::vector<ExportRow>& rows, const QString& path) {
    const std::string bytes = FormatRows(rows, RowFormat::kCsv);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return file.errorString();
    if (file.write(bytes.data(), static_cast<qint64>(bytes.size())) !=
        static_cast<qint64>(bytes.size())) {
        const QString reason = file.errorString();
        file.cancelWriting();
        return reason;
    }
    if (!file.commit()) return file.errorString();
    return {};
}

}  // namespace qelvanto
