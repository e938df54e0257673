#pragma once

// The question asked before rows that were never exported would be thrown away.

#include <optional>
#include <string_view>
#include <vector>

#include <QMessageBox>
#include <QPushButton>
#include <QString>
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

// Where a store keeps the unexported rows: the window records the harvests they came from.
struct UnexportedRowsStore {
    QString where;                 // the store, as ShownStoreName shows it
    std::vector<qint64> harvests;  // the ids of those harvests in the store, in order
    bool whole = true;             // false: the store failed to record some of their rows
};

// What the question tells: the rows added to the list since it was last exported, whether
// a harvest is going on (closing stops it), and where a store keeps the rows, if one does.
struct UnexportedRowsState {
    qint64 rows = 0;
    bool harvest_running = false;
    std::optional<UnexportedRowsStore> store;
};

// A store as the question names it: the absolute path of its file, or its PostgreSQL address
// with the password masked.
QString ShownStoreName(std::string_view where);

// A modal message box over `parent` that asks what to do with the unexported rows before
// `action` throws them away: 导出…, 不导出，关闭 (or 不导出，清空) and 取消, which is the default
// button and answers Esc. Rows a store keeps are said to stay there, the others to be lost.
// While it is open, Update() lets it follow the list, the harvest and the store.
class UnexportedRowsQuestion {
  public:
    UnexportedRowsQuestion(QWidget* parent, UnexportedRowsAction action,
                           const UnexportedRowsState& state);
    UnexportedRowsQuestion(const UnexportedRowsQuestion&) = delete;
    UnexportedRowsQuestion& operator=(const UnexportedRowsQuestion&) = delete;

    // Says how things stand now; also while the box is open.
    void Update(const UnexportedRowsState& state);
    // Shows the box and waits for the answer.
    UnexportedRowsChoice Ask();

    // The box, as a context for connections that should end with it.
    QMessageBox* box() { return &box_; }

  private:
    UnexportedRowsAction action_;
    QMessageBox box_;
    QPushButton* export_button_;
    QPushButton* discard_button_;
};

// The question with a state that does not change while it is open.
UnexportedRowsChoice AskAboutUnexportedRows(QWidget* parent, qint64 rows,
                                            UnexportedRowsAction action);

}  // namespace qelvanto
