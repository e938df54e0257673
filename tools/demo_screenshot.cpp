// Saves a picture of the window after a whole harvest of the demo's loopback directory, as
// the platform draws it (xcb under Xvfb for scripts/screenshot demo). Opens no web page.
//
// Usage: demo_screenshot OUTPUT.png | --help

#include <cstdio>
#include <cstring>

#include <QApplication>
#include <QPixmap>
#include <QPushButton>
#include <QString>
#include <QTest>

#include "directory_server.h"
#include "web/fetch_url.h"
#include "window/main_window.h"
#include "window/run_control.h"

int main(int argc, char** argv) {
    using namespace qelvanto;
    constexpr const char* kUsage = "usage: demo_screenshot OUTPUT.png\n";
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kUsage, stdout);
        std::fputs(
            "Saves a picture of the window after a whole harvest of a loopback directory.\n"
            "\n"
            "  -h, --help  show this help and exit\n",
            stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    // An option where the picture's name belongs is a mistake, not a file to write.
    if (argc != 2 || argv[1][0] == '-') {
        std::fputs(kUsage, stderr);
        return 2;
    }
    PrepareWebAccess();
    tools::DirectoryOptions directory_options;
    directory_options.pages = 4;
    directory_options.make_record = tools::RealisticRecord;
    tools::DirectoryServer directory(directory_options);
    if (!directory.Start()) return 1;

    QApplication application(argc, argv);
    int status = 0;
    {
        MainWindow window;
        RunControl::Options options;
        options.collect.search_base = Text(directory.BaseUrl());
        RunControl control(window, options);
        window.show();
        if (!QTest::qWaitForWindowExposed(&window)) {
            std::fprintf(stderr, "demo_screenshot: the window was never shown\n");
            return 1;
        }
        window.keywordEdit()->setText(QString::fromUtf8("游戏"));
        window.startButton()->click();
        if (!QTest::qWaitFor([&] { return window.startButton()->isEnabled(); }, 30'000)) {
            std::fprintf(stderr, "demo_screenshot: the harvest did not end\n");
            return 1;
        }
        QTest::qWait(200);
        const QPixmap picture = window.grab();
        if (!picture.save(QString::fromLocal8Bit(argv[1]))) {
            std::fprintf(stderr, "demo_screenshot: cannot write %s\n", argv[1]);
            status = 1;
        } else {
            std::printf("%s: %dx%d, %d rows\n", argv[1], picture.width(), picture.height(),
                        window.groupList()->Model().rowCount());
        }
    }
    directory.Stop();
    return status;
}
