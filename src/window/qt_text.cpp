/*
 * Converts the tool's code page texts to and from Qt strings by way of UTF-8, which the code page
 * helpers produce and accept.
 */
#include "window/qt_text.h"

#include <string_view>

#include <QByteArray>

#include "text/codepage.h"

namespace qelvanto {

QString ToQString(const Text& text) {
    const Text utf8 = AnsiToUtf8(text);
    // Passing the size keeps any embedded zero bytes.
    return QString::fromUtf8(utf8.str().data(), static_cast<qsizetype>(utf8.size()));
}

Text FromQString(const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    return Utf8ToAnsi(
        Text(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size()))));
}

}  // namespace qelvanto
