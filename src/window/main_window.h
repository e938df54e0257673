#pragma once

// The tool's only window, and the window operations of the collection run on its controls.

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMargins>
#include <QPushButton>
#include <QString>
#include <QWidget>

#include "collect/toolkit.h"
#include "window/list/group_list_view.h"
#include "window/log_box.h"
#include "window/pacing/window_dispatcher.h"
#include "window/typed_digits_filter.h"
#include "window/unexported_rows_question.h"

namespace qelvanto {

class WindowToolkit;

// The window is 487 x 344 from the outside. Qt sizes the client area, so the window starts with a
// client area of that size and, once shown, takes the frame the window manager drew from the
// difference between frameGeometry() and geometry() and shrinks the client area by it (never
// below the controls plus a small margin). Without a window manager, as offscreen, there is no
// frame and the client area is the whole 487 x 344. The controls sit at fixed places in the
// client area.
class MainWindow : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MainWindow)

  public:
    // The outer size, frame included where a window manager draws one.
    static constexpr QSize kOuterSize{487, 344};
    // The client area never shrinks below the controls (472 x 312) and a margin of 4.
    static constexpr QSize kMinimumClientSize{476, 316};

    // Creates the window hidden, centred on the primary screen.
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    // The client size that gives the outer size with a frame of these margins.
    static QSize ClientSizeFor(const QMargins& frame);

    // The controls, for the run control and the tests, each with its Qt object name.
    GroupListView* groupList() const { return group_list_; }    // 超级列表框1
    QGroupBox* controlBox() const { return control_box_; }      // 分组框1
    QLabel* keywordLabel() const { return keyword_label_; }     // 标签1
    QLineEdit* keywordEdit() const { return keyword_edit_; }    // 编辑框_关键词
    QLabel* minimumLabel() const { return minimum_label_; }     // 标签2
    QLineEdit* minimumEdit() const { return minimum_edit_; }    // 编辑框_人气
    QPushButton* startButton() const { return start_button_; }  // 选择框_开始
    QPushButton* pauseButton() const { return pause_button_; }  // 选择框_暂停
    QPushButton* stopButton() const { return stop_button_; }    // 选择框_停止
    LogBox* logBox() const { return log_box_; }                 // 编辑框_日志

    // Export of the list (its context menu, or Ctrl+S anywhere in the window): asks for a file
    // and writes every row to it as CSV, reporting a failure. True when the rows were written.
    // The hooks replace the file dialog and the message boxes (tests); each left empty keeps
    // its default.
    struct ExportHooks {
        // The file to write; an empty string when the user cancelled.
        std::function<QString()> choose_path;
        std::function<void(const QString& title, const QString& text)> show_error;
        // The question before rows that were never exported are thrown away.
        std::function<UnexportedRowsChoice(qint64 rows, UnexportedRowsAction action)>
            ask_unexported;
    };
    void SetExportHooks(ExportHooks hooks);
    bool ExportRows();
    // The file the export's dialog proposes: the last one written while the window is open,
    // "qelvanto.csv" in the dialog's own folder before that. Nothing of it is kept after the
    // window closes.
    QString ProposedExportPath() const;

    // Rows added to the list since its last successful export (all of them before the first).
    qint64 UnexportedRows() const;
    // Whether the rows of the list may be thrown away now by `action`: true when every row
    // has been exported, or the user, asked, exported them or chose to go on without; false
    // when the user cancelled or the export did not happen.
    bool MayDiscardRows(UnexportedRowsAction action);

    // Where a store keeps the unexported rows, asked whenever the question about them is put
    // or brought up to date; empty (the default): nowhere, they would be lost.
    using UnexportedRowsKeeper = std::function<std::optional<UnexportedRowsStore>()>;
    void SetUnexportedRowsKept(UnexportedRowsKeeper keeper);

    // The list's 清空列表: removes every row once MayDiscardRows allows it.
    void ClearRows();
    // The list's 去除重复: removes each row whose group number an earlier row has and numbers
    // the rows from 1 again.
    void RemoveDuplicateRows();

    // The window operations on the controls, callable from any thread while the window exists.
    WindowToolkit& toolkit() const { return *toolkit_; }
    // The same operations for a thread that may still call them after the window is gone.
    std::shared_ptr<WindowToolkit> SharedToolkit() const { return toolkit_; }

  signals:
    // A harvest began or ended (Start was disabled or enabled again).
    void HarvestRunningChanged();
    // No row of the list is unexported any more: it was exported, or cleared.
    void UnexportedRowsReset();

  protected:
    // Closing (the close button, the system menu, Esc) first asks about unexported rows.
    void closeEvent(QCloseEvent* event) override;
    // Follows the Start button: the list may be cleared or changed while no harvest runs.
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    friend class WindowToolkit;

    // The steps of the constructor.
    void NameControls();   // the Qt object names, which keep the controls' Chinese names
    void PlaceControls();  // fixed places in the client area
    void SetUpEdits();
    void SetUpButtons();
    void CentreOnPrimaryScreen();
    // Whether a harvest is going on: the run control disables Start while one runs.
    bool HarvestRunning() const;
    // The question about unexported rows as a message box that follows the list and the
    // harvest while it is open.
    UnexportedRowsChoice AskUnexportedRowsQuestion(UnexportedRowsAction action);
    QString ChooseExportPath();
    void ShowExportError(const QString& title, const QString& text);

    QWidget* ControlWidget(Control control) const;
    QPushButton* Button(Control control) const;
    // Sizes the client area so that the frame the window manager drew gives the outer size.
    void FitToFrame();

    GroupListView* group_list_;
    QGroupBox* control_box_;
    QLabel* keyword_label_;
    QLineEdit* keyword_edit_;
    QLabel* minimum_label_;
    QLineEdit* minimum_edit_;
    QPushButton* start_button_;
    QPushButton* pause_button_;
    QPushButton* stop_button_;
    LogBox* log_box_;
    TypedDigitsFilter digits_filter_;
    QMargins applied_frame_;
    ExportHooks export_hooks_;
    UnexportedRowsKeeper unexported_rows_kept_;
    // How many rows the list held when it was last exported; rows are only ever appended, so
    // the rows after these are the unexported ones.
    qint64 exported_rows_ = 0;
    // The file the list was last written to; empty before the first export.
    QString last_export_path_;
    // Closed first thing in the destructor, so no call of another thread reaches a control
    // being torn down.
    std::shared_ptr<WindowDispatcher> dispatcher_;
    std::shared_ptr<WindowToolkit> toolkit_;
};

}  // namespace qelvanto
