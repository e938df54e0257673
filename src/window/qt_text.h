#pragma once

#include <QString>

#include "text/text.h"

namespace qelvanto {

// Conversions between the tool's code page 936 texts and Qt's strings; no character is lost.
QString ToQString(const Text& text);
Text FromQString(const QString& text);

}  // namespace qelvanto
