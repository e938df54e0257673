#include "app/application.h"

#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include <QApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QObject>
#include <QTranslator>
#include <QUrl>

#include "support/qt_test_environment.h"

// QUrl is declared in the global namespace, where the test printer looks for its PrintTo.
static void PrintTo(const QUrl& url, std::ostream* os) { *os << url.toString().toStdString(); }

namespace qelvanto {
namespace {

// Stands in for the desktop's browser: notes each address and whether a window was showing then.
class BrowserRecorder : public QObject {
    Q_OBJECT

  public:
    QList<QUrl> urls;
    int opened_while_a_window_was_visible = 0;

  public slots:
    void Open(const QUrl& url) {
        urls << url;
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (widget->isVisible()) ++opened_while_a_window_was_visible;
        }
    }
};

// A host names the publisher's page unless it is the project's placeholder, however written.
struct PageCase {
    const char* host;
    const char* page;  // nullptr: no page
};

void PrintTo(const PageCase& c, std::ostream* os) { *os << (*c.host ? c.host : "empty host"); }

class PublisherPageOf : public ::testing::TestWithParam<PageCase> {};

TEST_P(PublisherPageOf, IsAnHttpAddressOfANamedHostAndNothingForThePlaceholder) {
    const std::optional<QUrl> page = PublisherPage(GetParam().host);
    if (GetParam().page == nullptr) {
        EXPECT_FALSE(page.has_value()) << page->toString().toStdString();
    } else {
        ASSERT_TRUE(page.has_value());
        EXPECT_EQ(*page, QUrl(QString::fromUtf8(GetParam().page)));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, PublisherPageOf,
    ::testing::Values(PageCase{QELVANTO_PLACEHOLDER_PUBLISHER_HOST, nullptr},
                      PageCase{"WWW.Qelvanto.Example", nullptr},
                      PageCase{"www.qelvanto.example.", nullptr}, PageCase{"", nullptr},
                      PageCase{"www.example.org", "http://www.example.org"},
                      PageCase{"qelvanto.example", "http://qelvanto.example"},
                      PageCase{"www.qelvanto.example.org", "http://www.qelvanto.example.org"}));

// What a start asks of the desktop: nothing without a page, the page once before the window
// shows with one.
class OpenMainWindowWith : public ::testing::TestWithParam<std::optional<QUrl>> {};

TEST_P(OpenMainWindowWith, AsksForThePageOnceBeforeTheWindowIsShownOrNotAtAll) {
    BrowserRecorder browser;
    QDesktopServices::setUrlHandler(QStringLiteral("http"), &browser, "Open");
    std::unique_ptr<MainWindow> window = OpenMainWindow(GetParam());
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    if (GetParam()) {
        EXPECT_EQ(browser.urls, QList<QUrl>{*GetParam()});
    } else {
        EXPECT_TRUE(browser.urls.isEmpty());
    }
    EXPECT_EQ(browser.opened_while_a_window_was_visible, 0);
    EXPECT_TRUE(window->isVisible());
}

INSTANTIATE_TEST_SUITE_P(Pages, OpenMainWindowWith,
                         ::testing::Values(std::nullopt,
                                           QUrl(QStringLiteral("http://www.example.org"))),
                         [](const auto& info) {
                             return std::string(info.param ? "APublisherPage" : "NoPage");
                         });

// The build as configured: with the placeholder a start opens nothing, with a host it opens
// that host's page.
TEST(Application, TheBuildsOwnHostDecidesWhetherAStartOpensAPage) {
    const std::string_view host = QELVANTO_PUBLISHER_HOST;
    ASSERT_EQ(PublisherHost(), host);
    const bool placeholder = IsPlaceholderPublisherHost(host);
    BrowserRecorder browser;
    QDesktopServices::setUrlHandler(QStringLiteral("http"), &browser, "Open");
    std::unique_ptr<MainWindow> window = OpenMainWindow(PublisherPage());
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    if (placeholder) {
        EXPECT_TRUE(browser.urls.isEmpty());
    } else {
        ASSERT_EQ(browser.urls.size(), 1);
        EXPECT_EQ(browser.urls.front().scheme(), QStringLiteral("http"));
        EXPECT_EQ(browser.urls.front().host(), QString::fromUtf8(QELVANTO_PUBLISHER_HOST));
    }
    EXPECT_EQ(browser.opened_while_a_window_was_visible, 0);
}

TEST(Application, QtsOwnTextsSpeakChineseWhenTheTranslationsAreInstalled) {
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    if (!QFileInfo::exists(folder + QStringLiteral("/qtbase_zh_CN.qm")))
        GTEST_SKIP() << "Qt's Chinese translations are not installed";
    const QString before = QCoreApplication::translate("QPlatformTheme", "Cancel");
    ASSERT_TRUE(InstallQtTranslations(*QCoreApplication::instance()));
    const QString translated = QCoreApplication::translate("QPlatformTheme", "Cancel");
    // Put things back for the other tests of this program.
    for (QTranslator* translator : QCoreApplication::instance()->findChildren<QTranslator*>()) {
        QCoreApplication::removeTranslator(translator);
        delete translator;
    }
    EXPECT_EQ(before, QStringLiteral("Cancel"));
    EXPECT_EQ(translated, QStringLiteral("取消"));
}

}  // namespace
}  // namespace qelvanto

#include "application_test.moc"
