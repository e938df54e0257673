#pragma once

// Someone other than the test who may read what the test made but not write it, as a user reads
// another user's files. Run as root (as CI runs), the test starts the built program as the user
// nobody through setpriv, and the files stay root's; root itself would write anything whatever
// its mode says. Run as anyone else, the test's own user stands in, with the write permission
// taken away from the folder and the files in it.

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qelvanto::testing {

class OtherUser {
  public:
    OtherUser() {
        if (::geteuid() != 0) return;
        const passwd* nobody = ::getpwnam("nobody");
        if (nobody == nullptr) {
            unavailable_ = "running as root and there is no user nobody to read as";
        } else if (::access(kSetpriv, X_OK) != 0) {
            unavailable_ = std::string("running as root and ") + kSetpriv +
                           " (util-linux) is not there to read as nobody";
        } else if (const std::string file = UnreachableSuppressions(); !file.empty()) {
            unavailable_ = "running as root under a sanitizer whose suppressions file " + file +
                           " nobody cannot read";
        } else {
            uid_ = nobody->pw_uid;
            gid_ = nobody->pw_gid;
            runner_ = {kSetpriv, "--reuid=" + std::to_string(nobody->pw_uid),
                       "--regid=" + std::to_string(nobody->pw_gid), "--clear-groups", "--"};
        }
    }

    // Why there is no such user here (the test then skips); empty when there is one.
    const std::string& unavailable() const { return unavailable_; }
    // What runs a program as that user (Program's runner); empty: the test's own user.
    const std::vector<std::string>& runner() const { return runner_; }
    bool IsAnotherUid() const { return !runner_.empty(); }
    // Makes the file at `path` that user's (with another uid; the test's own user owns it
    // already).
    bool Own(const std::string& path) const {
        return !IsAnotherUid() || ::chown(path.c_str(), uid_, gid_) == 0;
    }

  private:
    static constexpr const char* kSetpriv = "/usr/bin/setpriv";

    // The suppressions file a sanitizer build's program must read at its start, when others
    // may not reach it (a checkout in a private folder); empty when there is none or they may.
    static std::string UnreachableSuppressions() {
        for (const char* name : {"TSAN_OPTIONS", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
            const char* options = std::getenv(name);
            if (options == nullptr) continue;
            const std::string_view all(options);
            const std::size_t at = all.find("suppressions=");
            if (at == std::string_view::npos) continue;
            const std::size_t from = at + 13;
            const std::string file(all.substr(from, all.find(':', from) - from));
            struct stat info {};
            bool readable = ::stat(file.c_str(), &info) == 0 && (info.st_mode & S_IROTH) != 0;
            for (std::filesystem::path folder = std::filesystem::path(file).parent_path();
                 readable && folder.has_relative_path(); folder = folder.parent_path())
                readable = ::stat(folder.c_str(), &info) == 0 && (info.st_mode & S_IXOTH) != 0;
            if (!readable) return file;
        }
        return {};
    }
    std::string unavailable_;
    std::vector<std::string> runner_;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
};

// A folder that OtherUser may read and not write while this object lives; its owner gets the
// write permission back afterwards, so that the folder can be removed.
class ReadOnlyFolder {
  public:
    // With another uid the folder and its files keep their owners and are made readable by all;
    // with the test's own, their write bits go.
    ReadOnlyFolder(std::string folder, const OtherUser& user) : folder_(std::move(folder)) {
        namespace fs = std::filesystem;
        const fs::perms read =
            fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
        const fs::perms enter =
            fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
        const fs::perms owner_writes =
            user.IsAnotherUid() ? fs::perms::owner_write : fs::perms::none;
        std::error_code ignored;
        for (const fs::directory_entry& entry : fs::directory_iterator(folder_, ignored))
            fs::permissions(entry.path(), read | owner_writes, ignored);
        fs::permissions(folder_, read | enter | owner_writes, ignored);
    }
    ~ReadOnlyFolder() {
        namespace fs = std::filesystem;
        std::error_code ignored;
        fs::permissions(folder_, fs::perms::owner_all, fs::perm_options::add, ignored);
        for (const fs::directory_entry& entry : fs::directory_iterator(folder_, ignored))
            fs::permissions(entry.path(), fs::perms::owner_write, fs::perm_options::add, ignored);
    }
    ReadOnlyFolder(const ReadOnlyFolder&) = delete;
    ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;

  private:
    std::string folder_;
};

}  // namespace qelvanto::testing
