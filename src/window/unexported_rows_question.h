#pragma once

// The question asked before rows that were never exported would be thrown away.

#include <QWidget>

namespace qelvanto {

enum class UnexportedRowsChoice {
    kExport,   // export first, then go on
    kDiscard,  // go on without exporting
    kCancel,   // keep the rows; nothing happens
};

// What would throw the rows away.
enum class UnexportedRowsAction {
    kClose,  // closing the window
    kClear,  // clearing the list
};

// Asks, in a modal message box over `parent`, what to do with `rows` rows that were added to
// the list since it was last exported, before `action` throws them away. Cancel is the default
// button and Esc answers it.
UnexportedRowsChoice AskAboutUnexportedRows(QWidget* parent, qint64 rows,
                                            UnexportedRowsAction action);

}  // namespace qelvanto
