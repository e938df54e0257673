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
#include <QMessageBox>
#include <QString>
#include <QTranslator>

#if QELVANTO_HAVE_XCB
#include <xcb/xcb.h>
#endif

#include "store/open_store.h"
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

std::shared_ptr<HarvestStore> OpenWindowStore(const std::string& path,
                                              const StoreRefusal& show_refusal) {
    StoreResult<std::unique_ptr<HarvestStore>> opened = OpenStoreForRecording(path);
    if (opened) return std::move(*opened.value);
    std::fprintf(stderr, "qelvanto: %s\n", opened.error.c_str());
    const QString title = QStringLiteral("无法使用存储");
    const QString text = QStringLiteral("存储无法打开，窗口不会启动：\n%1")
                             .arg(QString::fromStdString(opened.error));
    if (show_refusal) {
        show_refusal(title, text);
    } else {
        QMessageBox box(QMessageBox::Critical, title, text, QMessageBox::Ok);
        box.exec();
    }
    return nullptr;
}

int RunMainWindow(const WindowStart& start) {
    // Before the window shows and before any request: a store that cannot be ours ends it.
    std::shared_ptr<HarvestStore> store;
    if (!start.store.empty()) {
        store = OpenWindowStore(start.store, start.show_store_refusal);
        if (!store) return 2;
    }
    const ThreadHooksScope hooks({.process_events = [] { QCoreApplication::processEvents(); }});
    std::unique_ptr<MainWindow> window =
        OpenMainWindow(start.open_publisher_page ? PublisherPage() : std::nullopt);
    RunControl::Options options;
    options.collect = start.collect;
    options.store = std::move(store);
    options.store_where = start.store;
    RunControl control(*window, std::move(options));
    return QApplication::exec();
}

int RunApplication(int argc, char** argv, const WindowStart& start) {
    PrepareWebAccess();
    QApplication application(argc, argv);
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/qelvanto/qelvanto.png")));
    QApplication::setApplicationName(QStringLiteral("qelvanto"));
    QApplication::setDesktopFileName(QStringLiteral("qelvanto"));
    InstallQtTranslations(application);
    return RunMainWindow(start);
}

int RunApplication(int argc, char** argv, const CollectOptions& collect, bool open_publisher_page) {
    WindowStart start;
    start.collect = collect;
    start.open_publisher_page = open_publisher_page;
    return RunApplication(argc, argv, start);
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
    WindowStart start;
    start.collect = command_line.harvest.collect;
    start.store = command_line.harvest.store;
    return RunApplication(qt_argc, qt_argv, start);
}

}  // namespace qelvanto
