#include "window/typed_digits_filter.h"

#include <QEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QString>

namespace qelvanto {

namespace {
bool IsAcceptedDigit(QChar c) {
    return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('-');
}

// Text made only of printable characters: what typing produces, unlike the control characters
// that Backspace or the clipboard shortcuts carry.
bool IsPrintable(const QString& text) {
    return !text.isEmpty() &&
           std::all_of(text.begin(), text.end(), [](QChar c) { return c.isPrint(); });
}
}  // namespace

TypedDigitsFilter::~TypedDigitsFilter() = default;

bool TypedDigitsFilter::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        const bool command =
            key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
        const QString typed = key->text();
        if (!command && IsPrintable(typed) &&
            !std::all_of(typed.begin(), typed.end(), IsAcceptedDigit)) {
            return true;  // discarded
        }
    } else if (event->type() == QEvent::InputMethod) {
        // Text committed by an input method is typed text too.
        auto* input = static_cast<QInputMethodEvent*>(event);
        const QString committed = input->commitString();
        QString kept;
        for (QChar c : committed) {
            if (IsAcceptedDigit(c)) kept += c;
        }
        if (kept != committed) {
            input->setCommitString(kept, input->replacementStart(), input->replacementLength());
        }
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace qelvanto
