// The window's store is opened before the window shows: one that cannot be ours ends the start
// with 2, said on standard error and in a message, before any request and with the file left
// as it was.

#include <cstdio>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <QApplication>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>

#include "app/application.h"
#include "directory_server.h"
#include "store/sqlite_store.h"
#include "support/qt_test_environment.h"
#include "support/read_file.h"

namespace qelvanto {
namespace {

using testing::ReadFile;

// Standard error goes to a file while this object lives.
class CapturedStandardError {
  public:
    explicit CapturedStandardError(std::string path) : path_(std::move(path)) {
        std::fflush(stderr);
        saved_ = ::dup(STDERR_FILENO);
        const int file = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(file, STDERR_FILENO);
        ::close(file);
    }
    ~CapturedStandardError() { Restore(); }
    CapturedStandardError(const CapturedStandardError&) = delete;
    CapturedStandardError& operator=(const CapturedStandardError&) = delete;

    std::string Text() {
        Restore();
        return ReadFile(path_);
    }

  private:
    void Restore() {
        if (saved_ < 0) return;
        std::fflush(stderr);
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
        saved_ = -1;
    }

    std::string path_;
    int saved_ = -1;
};

bool AnyWindowVisible() {
    for (const QWidget* widget : QApplication::topLevelWidgets())
        if (widget->isVisible()) return true;
    return false;
}

// Runs SQL on the file with SQLite itself.
bool RunSql(const std::string& path, const char* sql) {
    sqlite3* db = nullptr;
    const bool opened = sqlite3_open(path.c_str(), &db) == SQLITE_OK;
    const bool ran = opened && sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ran;
}

struct RefusedCase {
    const char* name;
    // Makes the file at the path; false when it cannot.
    std::function<bool(const std::string& path)> make;
};

void PrintTo(const RefusedCase& c, std::ostream* out) { *out << c.name; }

class WindowStoreRefused : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(WindowStoreRefused, EndsWithTwoBeforeTheWindowShowsAndLeavesTheFileAsItWas) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const std::string path = folder.filePath(QStringLiteral("harvests.sqlite")).toStdString();
    ASSERT_TRUE(GetParam().make(path));
    const std::string before = ReadFile(path);
    tools::DirectoryServer directory;
    ASSERT_TRUE(directory.Start());

    WindowStart start;
    start.collect.search_base = Text(directory.BaseUrl());
    start.open_publisher_page = false;
    start.store = path;
    std::vector<std::string> messages;
    bool window_visible_then = true;
    start.show_store_refusal = [&](const QString& title, const QString& text) {
        messages.push_back((title + QStringLiteral("|") + text).toStdString());
        window_visible_then = AnyWindowVisible();
    };
    CapturedStandardError err(folder.filePath(QStringLiteral("stderr")).toStdString());
    const int status = RunMainWindow(start);
    const std::string said = err.Text();

    EXPECT_EQ(status, 2);
    EXPECT_EQ(said.rfind("qelvanto: " + path + ": ", 0), 0u) << said;
    EXPECT_EQ(said.back(), '\n');
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages.front().rfind("无法使用存储|", 0), 0u) << messages.front();
    EXPECT_NE(messages.front().find(path + ": "), std::string::npos) << messages.front();
    EXPECT_FALSE(window_visible_then);
    EXPECT_FALSE(AnyWindowVisible());
    EXPECT_EQ(directory.RequestCount(), 0u);
    EXPECT_EQ(ReadFile(path), before);
}

INSTANTIATE_TEST_SUITE_P(
    Files, WindowStoreRefused,
    ::testing::Values(RefusedCase{"NotADatabase",
                                  [](const std::string& path) {
                                      return testing::WriteFile(path, "yesterday's notes\n");
                                  }},
                      RefusedCase{"AnotherProgramsDatabase",
                                  [](const std::string& path) {
                                      return RunSql(path, "CREATE TABLE contacts (name TEXT);");
                                  }},
                      RefusedCase{"ANewerStore",
                                  [](const std::string& path) {
                                      // Our store, as a later version of the program would have
                                      // left it.
                                      if (!OpenSqliteStore(path)) return false;
                                      return RunSql(path, "PRAGMA user_version = 1000000;");
                                  }}),
    [](const auto& info) { return std::string(info.param.name); });

// A store that is ours (here: made new) opens the window as usual, recording into it.
TEST(WindowStore, AStoreThatIsOursIsMadeAndTheWindowOpens) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const std::string path = folder.filePath(QStringLiteral("harvests.sqlite")).toStdString();
    WindowStart start;
    start.open_publisher_page = false;
    start.store = path;
    start.show_store_refusal = [](const QString&, const QString& text) {
        ADD_FAILURE() << text.toStdString();
    };
    bool window_visible = false;
    // Once the window's event loop runs: look at the window, then close it.
    QTimer::singleShot(0, QApplication::instance(), [&] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* window = qobject_cast<MainWindow*>(widget)) {
                window_visible = window->isVisible();
                window->close();
            }
        }
    });
    EXPECT_EQ(RunMainWindow(start), 0);
    EXPECT_TRUE(window_visible);
    EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(path)));
    EXPECT_TRUE(OpenSqliteStore(path, StoreOpening::kMustExist));
}

}  // namespace
}  // namespace qelvanto
