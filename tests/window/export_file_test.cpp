/*
 * Exercises the window's CSV export with hooks standing in for the save dialog and the error box:
 * the fixture's choose_path hook counts its calls and hands back `path`, and show_error records
 * each message as "title|text". Rows go straight into the group list's model, and the written file
 * is read back whole and compared byte for byte. The tests cover quoting, cancelling, replacing a
 * file, the path proposed from one export to the next within a window, how the built dialog places
 * that path, and targets that cannot be written, which must leave the folder as it was and report
 * a reason.
 */
#include "window/export_file.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include "support/qt_test_environment.h"
#include "window/main_window.h"

namespace qelvanto {
namespace {

class ExportFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        MainWindow::ExportHooks hooks;
        // An empty `path` is how a test makes the dialog look cancelled; a non-empty one is the
        // file the user picked.
        hooks.choose_path = [this] {
            ++dialogs;
            return path;
        };
        // Title and text are joined into one string so a single comparison checks both.
        hooks.show_error = [this](const QString& title, const QString& text) {
            errors.push_back(title + QStringLiteral("|") + text);
        };
        window.SetExportHooks(std::move(hooks));
    }
    // The ID cell is row + 1, so the first row added gets "1", matching the expected CSV lines.
    void AddRow(const char* name, const char* number, const char* members) {
        GroupListModel& model = window.groupList()->Model();
        const int row = model.InsertRow();
        model.SetCell(row, Column::kId, QString::number(row + 1));
        model.SetCell(row, Column::kName, QString::fromUtf8(name));
        model.SetCell(row, Column::kGroupNumber, QString::fromUtf8(number));
        model.SetCell(row, Column::kMemberCount, QString::fromUtf8(members));
    }
    // A file that cannot be opened yields a marker string, so the comparison fails with a readable
    // value.
    static std::string Contents(const QString& file) {
        QFile f(file);
        if (!f.open(QIODevice::ReadOnly)) return "<cannot read>";
        return f.readAll().toStdString();
    }

    QTemporaryDir folder;
    QString path;
    int dialogs = 0;
    std::vector<QString> errors;
    // Declared last, so it is destroyed first, before the members its hooks capture.
    MainWindow window;
};

TEST_F(ExportFileTest, WritesEveryRowAsCsvWithQuotingWhereNeeded) {
    AddRow("a,b", "100001", "51");
    AddRow("say \"hi\"", "100002", "52");
    AddRow("two\nlines", "100003", "53");
    AddRow("emoji \xF0\x9F\x98\x80 群", "100004", "54");
    path = folder.filePath(QStringLiteral("groups.csv"));
    window.groupList()->exportAction()->trigger();
    EXPECT_EQ(dialogs, 1);
    EXPECT_TRUE(errors.empty());
    // The file starts with a UTF-8 byte order mark and ends each line with CRLF; a field holding a
    // comma, a quote or a newline is quoted with inner quotes doubled, while emoji and Chinese go
    // through unquoted.
    EXPECT_EQ(Contents(path),
              "\xEF\xBB\xBF"
              "ID,群昵称,群号码,群人气\r\n"
              "1,\"a,b\",100001,51\r\n"
              "2,\"say \"\"hi\"\"\",100002,52\r\n"
              "3,\"two\nlines\",100003,53\r\n"
              "4,emoji \xF0\x9F\x98\x80 群,100004,54\r\n");
}

TEST_F(ExportFileTest, ACancelledDialogWritesNothingAndSaysNothing) {
    AddRow("a", "1", "51");
    path.clear();
    // Called directly, not through the action, so the cancel path is tested on its own.
    window.ExportRows();
    EXPECT_EQ(dialogs, 1);
    EXPECT_TRUE(errors.empty());
    // Cancelling must not even create an empty file.
    EXPECT_TRUE(QDir(folder.path()).isEmpty());
}

TEST_F(ExportFileTest, ReplacingAFileWritesTheWholeNewContent) {
    path = folder.filePath(QStringLiteral("groups.csv"));
    {
        QFile old(path);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        // The old content is 10,000 bytes, far longer than the new one, so an equal result shows
        // the file was cut to the new length.
        old.write(std::string(10'000, 'x').c_str());
    }
    AddRow("a", "1", "51");
    window.ExportRows();
    EXPECT_EQ(Contents(path), "\xEF\xBB\xBFID,群昵称,群号码,群人气\r\n1,a,1,51\r\n");
}

// The dialog proposes the file written last while the window is open; a cancelled or failed
// export changes nothing, and a new window starts from the default name again.
TEST_F(ExportFileTest, ProposesTheLastFileWrittenWhileTheWindowIsOpen) {
    AddRow("a", "1", "51");
    // Before any export the proposal is the bare default name.
    EXPECT_EQ(window.ProposedExportPath(), QStringLiteral("qelvanto.csv"));

    const QString first = folder.filePath(QStringLiteral("x.csv"));
    path = first;
    ASSERT_TRUE(window.ExportRows());
    EXPECT_EQ(window.ProposedExportPath(), first);

    path.clear();  // the dialog cancelled
    EXPECT_FALSE(window.ExportRows());
    // The folder "missing" is never created, so this export fails and must not become the
    // proposal.
    path = folder.filePath(QStringLiteral("missing/y.csv"));
    EXPECT_FALSE(window.ExportRows());
    EXPECT_EQ(window.ProposedExportPath(), first);

    ASSERT_TRUE(QDir(folder.path()).mkdir(QStringLiteral("sub")));
    const QString second = folder.filePath(QStringLiteral("sub/z.csv"));
    path = second;
    ASSERT_TRUE(window.ExportRows());
    EXPECT_EQ(window.ProposedExportPath(), second);

    // The dialog built from the remembered path should open in its folder with the file already
    // selected.
    const std::unique_ptr<QFileDialog> dialog =
        MakeExportDialog(&window, window.ProposedExportPath());
    EXPECT_EQ(dialog->directory().absolutePath(), folder.filePath(QStringLiteral("sub")));
    EXPECT_EQ(dialog->selectedFiles(), QStringList{second});

    // A fresh window proposes the default again, so the remembered path belongs to one window.
    MainWindow next;
    EXPECT_EQ(next.ProposedExportPath(), QStringLiteral("qelvanto.csv"));
}

// The dialog, built but never shown: a bare name is proposed in the dialog's own folder, a path
// in its folder.
TEST(MakeExportDialog, ProposesTheNameInItsFolder) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const std::unique_ptr<QFileDialog> first =
        MakeExportDialog(nullptr, QStringLiteral("qelvanto.csv"));
    // For a bare name only the file name is checked, since the folder is whatever the dialog
    // starts in.
    ASSERT_EQ(first->selectedFiles().size(), 1);
    EXPECT_EQ(QFileInfo(first->selectedFiles().constFirst()).fileName(),
              QStringLiteral("qelvanto.csv"));
    EXPECT_EQ(first->acceptMode(), QFileDialog::AcceptSave);

    const QString path = folder.filePath(QStringLiteral("x.csv"));
    const std::unique_ptr<QFileDialog> later = MakeExportDialog(nullptr, path);
    EXPECT_EQ(later->directory().absolutePath(), QDir(folder.path()).absolutePath());
    EXPECT_EQ(later->selectedFiles(), QStringList{path});
}

// Where an export cannot be written: nothing is left behind and the message says where and why.
enum class Unwritable { kMissingFolder, kFolderIsAFile, kTargetIsAFolder, kReadOnlyFolder };

// The array is indexed by the enum's value, so its order must follow the enum's declaration.
void PrintTo(Unwritable u, std::ostream* os) {
    constexpr const char* kNames[] = {"MissingFolder", "FolderIsAFile", "TargetIsAFolder",
                                      "ReadOnlyFolder"};
    *os << kNames[static_cast<int>(u)];
}

class ExportFileCases : public ExportFileTest, public ::testing::WithParamInterface<Unwritable> {};

TEST_P(ExportFileCases, LeavesNothingAndReportsWhy) {
    AddRow("a", "1", "51");
    const QString target_folder = folder.filePath(QStringLiteral("target"));
    switch (GetParam()) {
        case Unwritable::kMissingFolder:
            path = folder.filePath(QStringLiteral("missing/groups.csv"));
            break;
        // A regular file named "target" stands where the export's folder should be.
        case Unwritable::kFolderIsAFile: {
            QFile file(target_folder);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            path = target_folder + QStringLiteral("/groups.csv");
            break;
        }
        case Unwritable::kTargetIsAFolder:
            // mkpath makes "groups.csv" itself a directory, so the export target is a folder.
            ASSERT_TRUE(QDir().mkpath(folder.filePath(QStringLiteral("target/groups.csv"))));
            path = folder.filePath(QStringLiteral("target/groups.csv"));
            break;
        case Unwritable::kReadOnlyFolder:
            ASSERT_TRUE(QDir().mkpath(target_folder));
            // With mode 0555 the folder is readable but not writable; if access still reports
            // write permission, the user can bypass modes, so the mode is restored and the case
            // skipped.
            ASSERT_EQ(::chmod(QFile::encodeName(target_folder).constData(), 0555), 0);
            if (::access(QFile::encodeName(target_folder).constData(), W_OK) == 0) {
                ::chmod(QFile::encodeName(target_folder).constData(), 0755);
                GTEST_SKIP() << "this user may write into a read-only folder (root)";
            }
            path = target_folder + QStringLiteral("/groups.csv");
            break;
    }
    // Top-level entries before the export, to check afterwards that nothing was added.
    const QStringList before =
        QDir(folder.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries);

    window.ExportRows();

    ASSERT_EQ(errors.size(), 1u);
    // The message must name the path and be followed by the full-width colon.
    EXPECT_TRUE(
        errors[0].startsWith(QStringLiteral("导出失败|无法写入 ") + path + QStringLiteral("：")))
        << errors[0].toStdString();
    // Longer than the prefix, the path and the one colon means some reason follows the colon.
    EXPECT_GT(errors[0].size(), (QStringLiteral("导出失败|无法写入 ") + path).size() + 1)
        << "the reason is missing";
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), before);
    // Inside a target folder, Hidden is included so a leftover temporary file would show; the only
    // entry allowed is the "groups.csv" directory the TargetIsAFolder case made.
    if (QFileInfo(target_folder).isDir()) {
        const QStringList inside =
            QDir(target_folder).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden);
        EXPECT_TRUE(inside.isEmpty() || inside == QStringList{QStringLiteral("groups.csv")})
            << inside.join(QLatin1Char(' ')).toStdString();
        EXPECT_FALSE(QFileInfo(path).isFile());
    }
    ::chmod(QFile::encodeName(target_folder).constData(), 0755);
}

INSTANTIATE_TEST_SUITE_P(Cases, ExportFileCases,
                         ::testing::Values(Unwritable::kMissingFolder, Unwritable::kFolderIsAFile,
                                           Unwritable::kTargetIsAFolder,
                                           Unwritable::kReadOnlyFolder),
                         [](const ::testing::TestParamInfo<Unwritable>& info) {
                             // Gives each case a readable name in test output; "Unknown" is
                             // returned only for a value outside the four enumerators.
                             switch (info.param) {
                                 case Unwritable::kMissingFolder:
                                     return "MissingFolder";
                                 case Unwritable::kFolderIsAFile:
                                     return "FolderIsAFile";
                                 case Unwritable::kTargetIsAFolder:
                                     return "TargetIsAFolder";
                                 case Unwritable::kReadOnlyFolder:
                                     return "ReadOnlyFolder";
                             }
                             return "Unknown";
                         });

}  // namespace
}  // namespace qelvanto
