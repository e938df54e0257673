/*
 * Checks OutputFile, which writes rows to a hidden file beside the target. Commit swaps that file
 * in, KeepPartial leaves the rows in a .partial file beside the target, and Discard or destruction
 * leaves the earlier file as it was. Each test calls Open, writes to fd() and then ends the file
 * one way. Each fixture test gets its own folder from mkdtemp, which TearDown removes. The tests
 * also cover the permissions of new and replaced files, symbolic links, devices, a missing folder
 * and "-" as standard output.
 */
#include "cli/output_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/read_file.h"

namespace qelvanto {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;

// A short or failed write fails the test, so a later content check never runs on half-written
// rows.
void WriteAll(int fd, const std::string& text) {
    ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
}

void WriteFile(const std::string& path, const std::string& text) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fputs(text.c_str(), file);
    std::fclose(file);
}

// Keeps the permission bits and the setuid, setgid and sticky bits (07777). A file that cannot be
// stat'ed gives 0, which matches no mode a test expects.
mode_t ModeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// A fresh folder for each test, removed afterwards.
class OutputFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "output_file_test.XXXXXX").string();
        // mkdtemp replaces the XXXXXX in the buffer itself, so pattern holds the real folder name
        // afterwards.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
    }
    void TearDown() override { fs::remove_all(folder_); }

    std::string Path(const char* name) const { return (folder_ / name).string(); }
    // The names in the folder, sorted.
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder_))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path folder_;
};

// One way to end an OutputFile, with what the folder must hold afterwards. end returns whether the
// ending succeeded.
struct Ending {
    const char* name;
    std::function<bool(OutputFile&)> end;
    std::string target;              // what rows.csv holds afterwards
    std::vector<std::string> names;  // the folder's names afterwards
    std::string partial;             // what rows.csv.partial holds, when it exists
};

TEST_F(OutputFileTest, TheEarlierFileStaysUntilTheRowsAreCommitted) {
    const std::vector<Ending> endings = {
        {"commit", [](OutputFile& f) { return f.Commit(); }, "new rows", {"rows.csv"}, ""},
        {"keep partial",
         [](OutputFile& f) { return f.KeepPartial(); },
         "old rows",
         {"rows.csv", "rows.csv.partial"},
         "new rows"},
        {"discard",
         [](OutputFile& f) {
             f.Discard();
             return true;
         },
         "old rows",
         {"rows.csv"},
         ""},
        {"destroyed unfinished", [](OutputFile&) { return true; }, "old rows", {"rows.csv"}, ""},
    };
    for (const Ending& ending : endings) {
        SCOPED_TRACE(ending.name);
        // A keep-partial round leaves rows.csv.partial behind, so each round first removes it and
        // rewrites the earlier file.
        fs::remove(Path("rows.csv.partial"));
        WriteFile(Path("rows.csv"), "old rows");
        {
            OutputFile file(Path("rows.csv"));
            ASSERT_TRUE(file.Open()) << std::strerror(errno);
            EXPECT_TRUE(file.replaces());
            WriteAll(file.fd(), "new rows");
            // While the harvest writes, the earlier file is whole and the new rows are hidden
            // beside it.
            EXPECT_EQ(ReadFile(Path("rows.csv")), "old rows");
            const std::vector<std::string> names = Names();
            ASSERT_EQ(names.size(), 2u);
            // The hidden file sorts first because '.' comes before 'r'. It is ".rows.csv."
            // followed by six characters, for example ".rows.csv.a1B2c3".
            EXPECT_EQ(names[0].rfind(".rows.csv.", 0), 0u) << names[0];
            EXPECT_EQ(names[0].size(), std::string(".rows.csv.").size() + 6);
            // Called inside the block so that the destructor runs only after the chosen ending.
            EXPECT_TRUE(ending.end(file)) << std::strerror(errno);
        }
        EXPECT_EQ(ReadFile(Path("rows.csv")), ending.target);
        EXPECT_EQ(Names(), ending.names);
        if (!ending.partial.empty()) {
            EXPECT_EQ(ReadFile(Path("rows.csv.partial")), ending.partial);
        }
    }
}

TEST_F(OutputFileTest, ANewFileGetsWhatTheUmaskLeavesAndAReplacedOneKeepsItsPermissions) {
    // A file created with mode 0666 under umask 027 gets 0666 & ~027 = 0640, the mode the new file
    // is checked for.
    const mode_t saved = ::umask(027);
    {
        OutputFile fresh(Path("new.csv"));
        ASSERT_TRUE(fresh.Open());
        EXPECT_TRUE(fresh.Commit());
    }
    WriteFile(Path("private.csv"), "old");
    ::chmod(Path("private.csv").c_str(), 0600);
    {
        OutputFile replacing(Path("private.csv"));
        ASSERT_TRUE(replacing.Open());
        // While the replacement is open, the target still has its own 0600, and Commit must carry
        // that mode over.
        EXPECT_EQ(ModeOf(Path("private.csv")), 0600u);
        EXPECT_TRUE(replacing.Commit());
    }
    ::umask(saved);
    EXPECT_EQ(ModeOf(Path("new.csv")), 0640u);
    EXPECT_EQ(ModeOf(Path("private.csv")), 0600u);
}

TEST_F(OutputFileTest, ALinkStaysALinkAndTheFileItLeadsToIsReplaced) {
    fs::create_directory(folder_ / "data");
    WriteFile(Path("data/rows.csv"), "old");
    fs::create_symlink("data/rows.csv", folder_ / "rows.csv");
    OutputFile file(Path("rows.csv"));
    ASSERT_TRUE(file.Open());
    WriteAll(file.fd(), "new");
    ASSERT_TRUE(file.KeepPartial());
    // The partial name comes from the file the link resolves to, not from the link, so the link
    // itself is never replaced.
    EXPECT_EQ(file.PartialPath(), fs::canonical(Path("data/rows.csv")).string() + ".partial");
    EXPECT_TRUE(fs::is_symlink(Path("rows.csv")));
    EXPECT_EQ(ReadFile(Path("data/rows.csv.partial")), "new");
    EXPECT_EQ(ReadFile(Path("rows.csv")), "old");
}

TEST_F(OutputFileTest, ADeviceIsWrittenInPlace) {
    OutputFile file("/dev/null");
    ASSERT_TRUE(file.Open());
    EXPECT_FALSE(file.replaces());
    WriteAll(file.fd(), "rows");
    EXPECT_TRUE(file.Commit());
    struct stat st {};
    ASSERT_EQ(::stat("/dev/null", &st), 0);
    // The device is still a character device after Commit, so it was written in place and not
    // swapped for a regular file.
    EXPECT_TRUE(S_ISCHR(st.st_mode));
}

TEST_F(OutputFileTest, AFolderThatIsNotThereCannotBeOpened) {
    OutputFile file(Path("missing/rows.csv"));
    // Cleared first, so that an errno left by an earlier call cannot make the check pass.
    errno = 0;
    EXPECT_FALSE(file.Open());
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(OutputFileTest, StandardOutputIsUsedAsItIs) {
    OutputFile file("-");
    ASSERT_TRUE(file.Open());
    EXPECT_EQ(file.fd(), STDOUT_FILENO);
    EXPECT_FALSE(file.replaces());
    EXPECT_TRUE(file.Commit());
    // F_GETFD returns -1 on a closed descriptor, so ending the file must leave descriptor 1 open.
    EXPECT_NE(::fcntl(STDOUT_FILENO, F_GETFD), -1) << "standard output was closed";
}

}  // namespace
}  // namespace qelvanto
