/*
 * Builds the fixed-size window and carries out the list's export, clear and duplicate removal.
 * Export, clear and close all go through MayDiscardRows. It compares exported_rows_ with the
 * list's row count and puts the question again until nothing is unexported or the user decides. An
 * event filter on Start follows whether a harvest runs, and enables clearing and duplicate removal
 * only while idle. Show, move and resize events refit the client area to the frame the window
 * manager drew.
 */
#include "window/main_window.h"

#include <algorithm>
#include <limits>

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QIcon>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMessageBox>
#include <QScreen>
#include <QShortcut>

#include "text/codepage.h"
#include "window/export_file.h"
#include "window/window_toolkit.h"

namespace qelvanto {

// Members are built in declaration order. This puts control_box_ before the children that take it
// as parent, and dispatcher_ before toolkit_, which is handed it.
MainWindow::MainWindow(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint),
      group_list_(new GroupListView(this)),
      control_box_(new QGroupBox(QStringLiteral("控制"), this)),
      keyword_label_(new QLabel(QStringLiteral("搜索关键词："), control_box_)),
      keyword_edit_(new QLineEdit(control_box_)),
      minimum_label_(new QLabel(QStringLiteral("最低人气范围："), control_box_)),
      minimum_edit_(new QLineEdit(QString::fromUtf8(kDefaultMinimum), control_box_)),
      start_button_(new QPushButton(QStringLiteral("开始"), control_box_)),
      pause_button_(new QPushButton(QString::fromUtf8(kPauseCaption), control_box_)),
      stop_button_(new QPushButton(QStringLiteral("停止"), control_box_)),
      log_box_(new LogBox(this)),
      dispatcher_(std::make_shared<WindowDispatcher>()),
      toolkit_(std::make_shared<WindowToolkit>(this, dispatcher_)) {
    setWindowTitle(QStringLiteral("Qelvanto"));
    setWindowIcon(QIcon(QStringLiteral(":/qelvanto/qelvanto.png")));
    setFont(QApplication::font());
    // The client area starts at the whole outer size; FitToFrame shrinks it once a frame is known.
    setFixedSize(kOuterSize);

    NameControls();
    PlaceControls();
    SetUpEdits();
    SetUpButtons();

    // Esc takes the same way out as the close button.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setContext(Qt::WindowShortcut);
    connect(escape, &QShortcut::activated, this, &QWidget::close);
    connect(group_list_->exportAction(), &QAction::triggered, this, &MainWindow::ExportRows);
    connect(group_list_->clearAction(), &QAction::triggered, this, &MainWindow::ClearRows);
    connect(group_list_->removeDuplicatesAction(), &QAction::triggered, this,
            &MainWindow::RemoveDuplicateRows);
    // The filter watches Start's EnabledChange, which is how a harvest starting or ending shows
    // here.
    start_button_->installEventFilter(this);

    CentreOnPrimaryScreen();
}

void MainWindow::SetExportHooks(ExportHooks hooks) { export_hooks_ = std::move(hooks); }

bool MainWindow::ExportRows() {
    const QString path = ChooseExportPath();
    if (path.isEmpty()) return false;
    // The rows as the list holds them now: a harvest going on adds its rows on this thread, so
    // the copy is consistent and the harvest is neither paused nor held up for longer than it
    // takes to copy.
    const std::vector<GroupRow> rows = group_list_->AllRows();
    // An empty reason means the file was written; otherwise it is the text shown to the user.
    const QString reason = SaveRowsAsCsv(rows, path);
    if (reason.isEmpty()) {
        // The count written marks the boundary. For example, 120 rows written and later 150 in the
        // list give 30 unexported.
        exported_rows_ = static_cast<qint64>(rows.size());
        last_export_path_ = QFileInfo(path).absoluteFilePath();
        emit UnexportedRowsReset();
        return true;
    }
    ShowExportError(QStringLiteral("导出失败"),
                    QStringLiteral("无法写入 %1：%2").arg(QDir::toNativeSeparators(path), reason));
    return false;
}

qint64 MainWindow::UnexportedRows() const {
    // Clamped so that a list holding fewer rows than were counted as exported reports 0, not a
    // negative number.
    return std::max<qint64>(0, group_list_->Model().rowCount() - exported_rows_);
}

bool MainWindow::MayDiscardRows(UnexportedRowsAction action) {
    // Rows keep coming while the question or the file dialog is open; the export takes them
    // too, and should any still be missing, the question comes again with them.
    for (qint64 rows = UnexportedRows(); rows > 0; rows = UnexportedRows()) {
        const UnexportedRowsChoice choice = export_hooks_.ask_unexported
                                                ? export_hooks_.ask_unexported(rows, action)
                                                : AskUnexportedRowsQuestion(action);
        switch (choice) {
            case UnexportedRowsChoice::kDiscard:
                return true;
            case UnexportedRowsChoice::kCancel:
                return false;
            case UnexportedRowsChoice::kExport:
                // A cancelled or failed export ends with false. A successful one loops to ask
                // about any rows added meanwhile.
                if (!ExportRows()) return false;
                break;
        }
    }
    // Also reached without asking when the list has no unexported rows to begin with.
    return true;
}

bool MainWindow::HarvestRunning() const { return !start_button_->isEnabled(); }

void MainWindow::SetUnexportedRowsKept(UnexportedRowsKeeper keeper) {
    unexported_rows_kept_ = std::move(keeper);
}

UnexportedRowsChoice MainWindow::AskUnexportedRowsQuestion(UnexportedRowsAction action) {
    // Each call reads the current counts, so every Update sees the list and harvest as they are
    // then.
    const auto state = [this] {
        return UnexportedRowsState{
            .rows = UnexportedRows(),
            .harvest_running = HarvestRunning(),
            .store = unexported_rows_kept_ ? unexported_rows_kept_() : std::nullopt};
    };
    UnexportedRowsQuestion question(this, action, state());
    // A harvest goes on behind the open question: its count keeps up with the list, and the
    // note that closing stops the harvest goes once the harvest ends.
    const auto update = [&question, state] { question.Update(state()); };
    // With question.box() as the context, Qt drops both connections once that box is destroyed, so
    // `update` never outlives `question`.
    connect(&group_list_->Model(), &QAbstractItemModel::rowsInserted, question.box(), update);
    connect(this, &MainWindow::HarvestRunningChanged, question.box(), update);
    return question.Ask();
}

void MainWindow::ClearRows() {
    if (!MayDiscardRows(UnexportedRowsAction::kClear)) return;
    group_list_->Model().Clear();
    // Reset to 0 so that every row of the next harvest counts as unexported.
    exported_rows_ = 0;
    emit UnexportedRowsReset();
}

void MainWindow::RemoveDuplicateRows() {
    // No question about unexported rows is put here. The menu action is enabled only while no
    // harvest runs (see eventFilter).
    group_list_->Model().RemoveDuplicateGroups(exported_rows_);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == start_button_ && event->type() == QEvent::EnabledChange) {
        // An enabled Start means idle.
        const bool idle = start_button_->isEnabled();
        group_list_->clearAction()->setEnabled(idle);
        group_list_->removeDuplicatesAction()->setEnabled(idle);
        emit HarvestRunningChanged();
    }
    // The event is passed on, never consumed.
    return QWidget::eventFilter(watched, event);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (MayDiscardRows(UnexportedRowsAction::kClose)) {
        event->accept();
    } else {
        // Ignoring the close keeps the window open with its rows.
        event->ignore();
    }
}

QString MainWindow::ProposedExportPath() const {
    return last_export_path_.isEmpty() ? QString::fromUtf8(kDefaultExportName) : last_export_path_;
}

QString MainWindow::ChooseExportPath() {
    if (export_hooks_.choose_path) return export_hooks_.choose_path();
    const std::unique_ptr<QFileDialog> dialog = MakeExportDialog(this, ProposedExportPath());
    // A rejected dialog or no selected file gives an empty path, which ExportRows treats as
    // cancelled.
    if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty()) return {};
    return dialog->selectedFiles().constFirst();
}

void MainWindow::ShowExportError(const QString& title, const QString& text) {
    if (export_hooks_.show_error) {
        export_hooks_.show_error(title, text);
        return;
    }
    QMessageBox::critical(this, title, text);
}

void MainWindow::NameControls() {
    group_list_->setObjectName(QStringLiteral("超级列表框1"));
    control_box_->setObjectName(QStringLiteral("分组框1"));
    keyword_label_->setObjectName(QStringLiteral("标签1"));
    keyword_edit_->setObjectName(QStringLiteral("编辑框_关键词"));
    minimum_label_->setObjectName(QStringLiteral("标签2"));
    minimum_edit_->setObjectName(QStringLiteral("编辑框_人气"));
    start_button_->setObjectName(QStringLiteral("选择框_开始"));
    pause_button_->setObjectName(QStringLiteral("选择框_暂停"));
    stop_button_->setObjectName(QStringLiteral("选择框_停止"));
    log_box_->setObjectName(QStringLiteral("编辑框_日志"));
}

void MainWindow::PlaceControls() {
    group_list_->setGeometry(8, 8, 464, 208);
    control_box_->setGeometry(8, 224, 296, 88);
    keyword_label_->setGeometry(8, 24, 72, 24);
    keyword_edit_->setGeometry(80, 24, 208, 24);
    minimum_label_->setGeometry(8, 56, 80, 24);
    minimum_edit_->setGeometry(88, 56, 40, 24);
    start_button_->setGeometry(136, 56, 40, 24);
    pause_button_->setGeometry(192, 56, 40, 24);
    stop_button_->setGeometry(248, 56, 40, 24);
    log_box_->setGeometry(312, 224, 160, 88);
}

void MainWindow::SetUpEdits() {
    for (QLineEdit* edit : {keyword_edit_, minimum_edit_}) {
        edit->setAlignment(Qt::AlignCenter);
        // Lifts QLineEdit's default limit of 32767 characters.
        edit->setMaxLength(std::numeric_limits<int>::max());
    }
    // Only the minimum edit gets the digits filter.
    minimum_edit_->installEventFilter(&digits_filter_);
}

void MainWindow::SetUpButtons() {
    // Check boxes drawn as buttons: a click toggles them between raised and pressed in. Qt's
    // flat buttons would hide the raised state altogether, so these keep their bevel.
    for (QPushButton* button : {start_button_, pause_button_, stop_button_}) {
        button->setCheckable(true);
        button->setAutoDefault(false);
        button->setDefault(false);
    }
    // Only Start is enabled at first, so HarvestRunning is false until the run control disables
    // it.
    pause_button_->setEnabled(false);
    stop_button_->setEnabled(false);
}

void MainWindow::CentreOnPrimaryScreen() {
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->geometry();
        // For example, a 1920 x 1080 screen at the origin gives (716, 368).
        move(area.x() + (area.width() - kOuterSize.width()) / 2,
             area.y() + (area.height() - kOuterSize.height()) / 2);
    }
}

// Closed before any member is destroyed, so another thread's toolkit call cannot reach a control
// being torn down.
MainWindow::~MainWindow() { dispatcher_->Close(); }

QSize MainWindow::ClientSizeFor(const QMargins& frame) {
    // Margins 8, 31, 8, 8 would give 471 x 305, so this is raised to 476 x 316. Margins of 1 all
    // round give 485 x 342.
    return QSize(
        std::max(kMinimumClientSize.width(), kOuterSize.width() - frame.left() - frame.right()),
        std::max(kMinimumClientSize.height(), kOuterSize.height() - frame.top() - frame.bottom()));
}

void MainWindow::FitToFrame() {
    // A frame can only be measured on a shown top-level window.
    if (!isWindow() || !isVisible()) return;
    const QRect outer = frameGeometry();
    const QRect inner = geometry();
    const QMargins frame(inner.left() - outer.left(), inner.top() - outer.top(),
                         outer.right() - inner.right(), outer.bottom() - inner.bottom());
    // setFixedSize raises a resizeEvent that comes back here. The unchanged frame then stops the
    // repeat, and nothing is resized when the frame stays the same.
    if (frame == applied_frame_) return;
    applied_frame_ = frame;
    setFixedSize(ClientSizeFor(frame));
}

void MainWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    FitToFrame();
}

void MainWindow::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    FitToFrame();  // a window manager reports its frame by moving the client area into it
}

void MainWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    FitToFrame();
}

QWidget* MainWindow::ControlWidget(Control control) const {
    switch (control) {
        case Control::kGroupList:
            return group_list_;
        case Control::kKeywordEdit:
            return keyword_edit_;
        case Control::kMinimumEdit:
            return minimum_edit_;
        case Control::kStartButton:
            return start_button_;
        case Control::kPauseButton:
            return pause_button_;
        case Control::kStopButton:
            return stop_button_;
        case Control::kLogBox:
            return log_box_;
    }
    // Reached only for a value outside the enum's cases.
    return nullptr;
}

QPushButton* MainWindow::Button(Control control) const {
    // Null for controls that are not buttons, such as the list or the log box.
    return qobject_cast<QPushButton*>(ControlWidget(control));
}

}  // namespace qelvanto
