// The window without a mouse: Tab leaves the list, and a harvest, a second harvest, a copy and
// an export are done with the keyboard alone.

#include <memory>

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include "directory_server.h"
#include "support/qt_test_environment.h"
#include "support/wait_until.h"
#include "support/window_state.h"
#include "window/main_window.h"
#include "window/run_control.h"

namespace qelvanto {
namespace {

constexpr int kWaitMs = static_cast<int>(testing::kWaitDeadline.count());

class KeyboardTest : public ::testing::Test {
  protected:
    void SetUp() override {
        window.show();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    }

    // Sends a key to whatever has the focus, as typing does.
    void Press(Qt::Key key, Qt::KeyboardModifiers modifiers = {}) {
        QWidget* target = QApplication::focusWidget();
        ASSERT_NE(target, nullptr) << "nothing has the focus";
        QTest::keyClick(target, key, modifiers);
    }
    // Presses Tab until `widget` has the focus; fails after a round through the whole window.
    ::testing::AssertionResult TabTo(QWidget* widget) {
        for (int i = 0; i < 12; ++i) {
            if (QApplication::focusWidget() == widget) return ::testing::AssertionSuccess();
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        }
        return ::testing::AssertionFailure()
               << "Tab never reached " << widget->objectName().toStdString();
    }
    bool Idle() const { return testing::Idle(window); }

    MainWindow window;
};

TEST_F(KeyboardTest, TabLeavesTheListInsteadOfWalkingItsCells) {
    GroupListModel& model = window.groupList()->Model();
    for (int i = 0; i < 3; ++i) model.InsertRow();
    window.groupList()->setFocus();
    window.groupList()->setCurrentIndex(model.index(0, 0));
    ASSERT_TRUE(window.groupList()->hasFocus());
    Press(Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), window.keywordEdit());
    Press(Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), window.groupList());
}

TEST_F(KeyboardTest, TwoHarvestsACopyAndAnExportWithoutAMouse) {
    tools::DirectoryOptions pages;
    pages.pages = 2;
    pages.records_per_page = 5;
    tools::DirectoryServer directory(pages);
    ASSERT_TRUE(directory.Start());
    RunControl::Options options;
    options.collect.search_base = Text(directory.BaseUrl());
    RunControl control(window, options);
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("rows.csv"));
    window.SetExportHooks({[&] { return path; }, {}, {}});

    ASSERT_TRUE(TabTo(window.keywordEdit()));
    // Chinese comes from an input method, which commits the text it composed.
    QInputMethodEvent typed;
    typed.setCommitString(QStringLiteral("游戏"));
    QApplication::sendEvent(QApplication::focusWidget(), &typed);
    ASSERT_EQ(window.keywordEdit()->text(), QStringLiteral("游戏"));
    ASSERT_TRUE(TabTo(window.startButton()));
    Press(Qt::Key_Space);
    ASSERT_FALSE(window.startButton()->isEnabled()) << "Space did not start the harvest";
    ASSERT_TRUE(QTest::qWaitFor([&] { return Idle(); }, kWaitMs));
    const int first = window.groupList()->Model().rowCount();
    ASSERT_GT(first, 0);

    ASSERT_TRUE(TabTo(window.startButton()));
    Press(Qt::Key_Space);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Idle(); }, kWaitMs));
    ASSERT_EQ(window.groupList()->Model().rowCount(), 2 * first);

    ASSERT_TRUE(TabTo(window.groupList()));
    Press(Qt::Key_A, Qt::ControlModifier);
    QApplication::clipboard()->clear();
    Press(Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text().count(QLatin1Char('\n')) + 1, 2 * first);

    // The export's shortcut works from any control of the window.
    ASSERT_TRUE(TabTo(window.minimumEdit()));
    Press(Qt::Key_S, Qt::ControlModifier);
    QFile written(path);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly)) << "Ctrl+S wrote no file";
    EXPECT_EQ(written.readAll().count("\r\n"), 2 * first + 1);  // the header and every row
}

}  // namespace
}  // namespace qelvanto
