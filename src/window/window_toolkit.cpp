/*
 * Carries out each Toolkit operation on the window by handing a lambda to the dispatcher's Call
 * and passing back whatever that lambda returns. Each lambda captures the window pointer and
 * copies of the arguments, so it reads nothing from the caller's stack, and only the dispatched
 * job touches widgets. The log box and the group list are reached through their own members, and
 * other controls through ControlWidget or Button. A control of the wrong kind gets an empty Text,
 * a zero or no effect.
 */
#include "window/window_toolkit.h"

#include <utility>

#include <QLineEdit>
#include <QPushButton>

#include "window/main_window.h"
#include "window/qt_text.h"

namespace qelvanto {

WindowToolkit::WindowToolkit(MainWindow* window, std::shared_ptr<WindowDispatcher> dispatcher)
    : window_(window), dispatcher_(std::move(dispatcher)) {}

WindowToolkit::~WindowToolkit() = default;

Text WindowToolkit::EditBoxContent(Control box) {
    return dispatcher_->Call([w = window_, box] {
        // The log box is read through its own member, not ControlWidget; any other control that
        // has no widget or is not a QLineEdit yields an empty Text.
        if (box == Control::kLogBox) return FromQString(w->log_box_->Content());
        if (auto* edit = qobject_cast<QLineEdit*>(w->ControlWidget(box)))
            return FromQString(edit->text());
        return Text();
    });
}

void WindowToolkit::EditBoxAppend(Control box, const Text& text) {
    dispatcher_->Call([w = window_, box, text] {
        if (box == Control::kLogBox) {
            w->log_box_->Append(ToQString(text));
        } else if (auto* edit = qobject_cast<QLineEdit*>(w->ControlWidget(box))) {
            // Moving the cursor to the end without marking clears any selection, so insert()
            // appends instead of replacing selected text or writing at the user's cursor.
            edit->end(false);
            edit->insert(ToQString(text));
        }
    });
}

Text WindowToolkit::CheckBoxCaption(Control box) {
    return dispatcher_->Call([w = window_, box] {
        const QPushButton* button = w->Button(box);
        return button ? FromQString(button->text()) : Text();
    });
}

void WindowToolkit::CheckBoxSetCaption(Control box, const Text& caption) {
    dispatcher_->Call([w = window_, box, caption] {
        if (QPushButton* button = w->Button(box)) button->setText(ToQString(caption));
    });
}

void WindowToolkit::ControlSetEnabled(Control control, bool enabled) {
    dispatcher_->Call([w = window_, control, enabled] {
        if (QWidget* widget = w->ControlWidget(control)) widget->setEnabled(enabled);
    });
}

int WindowToolkit::ListViewInsertRow(Control list) {
    return dispatcher_->Call([w = window_, list] {
        // Only the group list has rows; any other list answers 0 and gets nothing inserted.
        return list == Control::kGroupList ? w->group_list_->Model().InsertRow() : 0;
    });
}

void WindowToolkit::ListViewSetCell(Control list, int row, Column column, const Text& text) {
    dispatcher_->Call([w = window_, list, row, column, text] {
        if (list == Control::kGroupList)
            w->group_list_->Model().SetCell(row, column, ToQString(text));
    });
}

int WindowToolkit::ListViewRowCount(Control list) {
    return dispatcher_->Call([w = window_, list] {
        return list == Control::kGroupList ? w->group_list_->Model().rowCount() : 0;
    });
}

void WindowToolkit::ListViewEnsureVisible(Control list, int row) {
    dispatcher_->Call([w = window_, list, row] {
        if (list == Control::kGroupList) w->group_list_->EnsureVisible(row);
    });
}

int WindowToolkit::ListViewAppendRows(Control list, std::vector<GroupRow> rows) {
    // Shared, so the call stays copyable and the rows are never copied.
    auto shared = std::make_shared<std::vector<GroupRow>>(std::move(rows));
    return dispatcher_->Call([w = window_, list, shared] {
        // Any other list takes no rows and answers 0.
        if (list != Control::kGroupList) return 0;
        return w->group_list_->Model().AppendRows(std::move(*shared));
    });
}

}  // namespace qelvanto
