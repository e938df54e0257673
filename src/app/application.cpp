#include "app/application.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include <QApplication>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QIcon>
#include <QLibraryInfo>
#include <QLocale>
#include <QString>
#include <QTranslator>

#if QELVANTO_HAVE_XCB
#include <xcb/xcb.h>
#endif

#include "app/command_line.h"
#include "text/text.h"
#include "text/thread_hooks.h"
#include "web/fetch_url.h"
#include "window/run_control.h"

namespace qelvanto {

std::optional<QUrl> PublisherPage(std::string_view host) {
    if (IsPlaceholderPublisherHost(host)) return std::nullopt;
    return QUrl(QStringLiteral("http://") +
                QString::fromUtf8(host.data(), static_cast<qsizetype>(host.size())));
}

std::optional<QUrl> PublisherPage() { return PublisherPage(PublisherHost()); }

std::unique_ptr<MainWindow> OpenMainWindow(const std::optional<QUrl>& publisher_page) {
    auto window = std::make_unique<MainWindow>();
    // Whether a browser opens is not our concern; nothing is reported either way.
    if (publisher_page) QDesktopServices::openUrl(*publisher_page);
    window->show();
    return window;
}

int RunApplication(int argc, char** argv, const CollectOptions& collect, bool open_publisher_page) {
    PrepareWebAccess();
    QApplication application(argc, argv);
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/qelvanto/qelvanto.png")));
    QApplication::setApplicationName(QStringLiteral("qelvanto"));
    QApplication::setDesktopFileName(QStringLiteral("qelvanto"));
    InstallQtTranslations(application);
    const ThreadHooksScope hooks({.process_events = [] { QCoreApplication::processEvents(); }});
    int status = 0;
    {
        std::unique_ptr<MainWindow> window =
            OpenMainWindow(open_publisher_page ? PublisherPage() : std::nullopt);
        RunControl::Options options;
        options.collect = collect;
        RunControl control(*window, std::move(options));
        status = QApplication::exec();
    }
    return status;
}

bool InstallQtTranslations(QCoreApplication& application) {
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    // The window speaks Chinese whatever the locale, and so should Qt's own texts in it.
    // "qt_zh_CN" gathers the catalogues of all Qt modules; "qtbase_zh_CN" is the one we use.
    auto translator = std::make_unique<QTranslator>(&application);
    for (const QString& name : {QStringLiteral("qt_zh_CN"), QStringLiteral("qtbase_zh_CN")}) {
        if (translator->load(name, folder)) {
            QCoreApplication::installTranslator(translator.release());
            return true;
        }
    }
    return false;
}

namespace {
bool EnvironmentSet(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}
}  // namespace

std::optional<std::string> DisplayProblem() {
    // A platform chosen by hand (offscreen, vnc, ...) is the user's business.
    if (EnvironmentSet("QT_QPA_PLATFORM") || EnvironmentSet("WAYLAND_DISPLAY")) return {};
    if (!EnvironmentSet("DISPLAY")) return "cannot open a display (is DISPLAY set?)";
#if QELVANTO_HAVE_XCB
    // Qt would abort when the X server cannot be reached; ask it first.
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    const bool failed = xcb_connection_has_error(connection) != 0;
    xcb_disconnect(connection);  // also releases a connection that failed
    if (failed) return std::string("cannot open display ") + std::getenv("DISPLAY");
#endif
    return {};
}

int RunWindow(const CommandLine& command_line, char** argv) {
    if (const std::optional<std::string> problem = DisplayProblem()) {
        std::fprintf(stderr, "qelvanto: %s\n", problem->c_str());
        return 1;
    }
    // Qt sees no options of ours (and takes none of its own from the command line).
    int qt_argc = 1;
    char* qt_argv[] = {argv[0], nullptr};
    return RunApplication(qt_argc, qt_argv, command_line.harvest.collect);
}

}  // namespace qelvanto
