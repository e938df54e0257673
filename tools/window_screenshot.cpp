// Saves a picture of the main window with a few sample rows and log entries, as the platform
// draws it (xcb under Xvfb for scripts/screenshot). Opens no web page.
//
// Usage: window_screenshot [--menu] OUTPUT.png | --help
//   --menu: two rows selected and the list's context menu open (the picture is taken of the
//           screen, since the menu is a window of its own)

#include <cstdio>
#include <cstring>

#include <QApplication>
#include <QContextMenuEvent>
#include <QPixmap>
#include <QScreen>
#include <QString>
#include <QTest>
#include <QTimer>

#include "app/application.h"
#include "window/main_window.h"

namespace {
constexpr const char* kUsage = "usage: window_screenshot [--menu] OUTPUT.png\n";
}  // namespace

int main(int argc, char** argv) {
    using namespace qelvanto;
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kUsage, stdout);
        std::fputs(
            "Saves a picture of the window with a few sample rows and log entries.\n"
            "\n"
            "  --menu      two rows selected and the list's context menu open\n"
            "  -h, --help  show this help and exit\n",
            stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    const bool menu = argc == 3 && std::strcmp(argv[1], "--menu") == 0;
    // An option where the picture's name belongs is a mistake, not a file to write.
    if ((argc != 2 && !menu) || argv[argc - 1][0] == '-') {
        std::fputs(kUsage, stderr);
        return 2;
    }
    const char* const output = argv[argc - 1];
    int qt_argc = 1;
    QApplication application(qt_argc, argv);
    InstallQtTranslations(application);
    MainWindow window;
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) {
        std::fprintf(stderr, "window_screenshot: the window was never shown\n");
        return 1;
    }

    const char* const names[] = {"北京摄影爱好者", "上海读书会", "广州美食分享群"};
    GroupListModel& model = window.groupList()->Model();
    for (int i = 0; i < 3; ++i) {
        const int row = model.InsertRow();
        model.SetCell(row, Column::kId, QString::number(row + 1));
        model.SetCell(row, Column::kName, QString::fromUtf8(names[i]));
        model.SetCell(row, Column::kGroupNumber, QString::number(123456780 + i));
        model.SetCell(row, Column::kMemberCount, QString::number(800 - 100 * i));
    }
    window.keywordEdit()->setText(QString::fromUtf8("摄影"));
    window.logBox()->Append(
        QString::fromUtf8("9:5:1:采集第1页9:5:1:已采集1个9:5:2:已采集2个9:5:2:已采集3个9:5:3:"
                          "采集第2页9:5:3:采集完成"));
    QTest::qWait(200);

    QPixmap picture;
    if (menu) {
        GroupListView* list = window.groupList();
        window.activateWindow();
        list->setFocus();
        list->selectRow(0);
        list->selectionModel()->select(model.index(2, 0),
                                       QItemSelectionModel::Select | QItemSelectionModel::Rows);
        const QPoint at = list->visualRect(model.index(2, ColumnIndex(Column::kName))).center();
        // The menu runs its own loop until it is closed: take the picture from inside it.
        QTimer::singleShot(400, &window, [&] {
            const QRect area = window.frameGeometry().united(
                QRect(list->viewport()->mapToGlobal(at), QSize(200, 120)));
            picture =
                window.screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height());
            list->contextMenu()->close();
        });
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, list->viewport()->mapToGlobal(at));
        QApplication::sendEvent(list->viewport(), &event);
    } else {
        picture = window.grab();
    }
    if (picture.isNull() || !picture.save(QString::fromLocal8Bit(output))) {
        std::fprintf(stderr, "window_screenshot: cannot write %s\n", output);
        return 1;
    }
    std::printf("%s: %dx%d\n", output, picture.width(), picture.height());
    return 0;
}
