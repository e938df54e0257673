#include "cli/output_file.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <random>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qelvanto {
namespace {

// ".NAME." and six letters or digits, in the folder of `target`.
std::string TemporaryName(const std::string& target, std::random_device& random) {
    constexpr std::string_view kAlphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    const std::size_t slash = target.rfind('/');
    const std::size_t name_at = slash == std::string::npos ? 0 : slash + 1;
    std::string name = target.substr(0, name_at) + "." + target.substr(name_at) + ".";
    std::uniform_int_distribution<std::size_t> pick(0, kAlphabet.size() - 1);
    for (int i = 0; i < 6; ++i) name += kAlphabet[pick(random)];
    return name;
}

}  // namespace

OutputFile::OutputFile(std::string path) : path_(std::move(path)), target_(path_) {}

OutputFile::~OutputFile() { Discard(); }

bool OutputFile::Open() {
    if (path_ == "-") {
        fd_ = STDOUT_FILENO;
        return true;
    }
    struct stat link {};
    struct stat file {};
    const bool is_link = ::lstat(path_.c_str(), &link) == 0 && S_ISLNK(link.st_mode);
    const bool exists = ::stat(path_.c_str(), &file) == 0;
    if (!exists && errno != ENOENT) return false;
    if ((exists && !S_ISREG(file.st_mode)) || (is_link && !exists)) {
        // A device or a pipe cannot be replaced, and a link that leads nowhere names no
        // folder to write beside: written in place as given.
        fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        owns_fd_ = fd_ >= 0;
        return fd_ >= 0;
    }
    if (is_link) {
        // The file the link leads to is replaced, not the link.
        char resolved[PATH_MAX];
        if (::realpath(path_.c_str(), resolved) == nullptr) return false;
        target_ = resolved;
    }
    // A file we could not write in place is not replaced either.
    if (exists && ::access(target_.c_str(), W_OK) != 0) return false;

    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = TemporaryName(target_, random);
        // Created as any new file, so the umask applies.
        fd_ = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd_ >= 0) {
            owns_fd_ = true;
            temporary_ = std::move(name);
            replaces_existing_ = exists;
            // The file it replaces keeps its permissions (a private file stays private).
            if (exists) ::fchmod(fd_, file.st_mode & 07777);
            return true;
        }
        if (errno != EEXIST) return false;
    }
    return false;
}

bool OutputFile::MoveTo(const std::string& destination) {
    const int fd = std::exchange(fd_, -1);
    owns_fd_ = false;
    int error = 0;
    if (::fsync(fd) != 0) error = errno;
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error == 0 && ::rename(temporary_.c_str(), destination.c_str()) != 0) error = errno;
    if (error != 0) ::unlink(temporary_.c_str());
    temporary_.clear();
    errno = error;
    return error == 0;
}

bool OutputFile::Commit() {
    if (replaces()) return MoveTo(target_);
    if (!owns_fd_) return true;  // standard output stays open
    owns_fd_ = false;
    return ::close(std::exchange(fd_, -1)) == 0;  // a lost write may show only here
}

bool OutputFile::KeepPartial() { return replaces() ? MoveTo(PartialPath()) : Commit(); }

void OutputFile::Discard() {
    const int saved = errno;
    if (owns_fd_) ::close(fd_);
    owns_fd_ = false;
    fd_ = -1;
    if (replaces()) ::unlink(temporary_.c_str());
    temporary_.clear();
    errno = saved;
}

}  // namespace qelvanto
