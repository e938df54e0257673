/*
 * Creates uniquely named temporary files and folders and deletes them in the destructor; each
 * object owns its path, so copying is deleted to keep two destructors from removing the same one.
 */
#pragma once

// Files and folders of a test's own under /tmp, removed when the test ends.

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include <stdlib.h>
#include <unistd.h>

namespace qelvanto::testing {

// A file open for writing.
class ScratchFile {
  public:
    ScratchFile() {
        char name[] = "/tmp/qelvanto-test-XXXXXX";
        // mkstemp fills in the X's of name in place and opens the file, so path_ takes the final
        // name.
        fd_ = ::mkstemp(name);
        path_ = name;
    }
    ~ScratchFile() {
        if (fd_ >= 0) ::close(fd_);
        ::unlink(path_.c_str());
    }
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;

    int fd() const { return fd_; }
    const std::string& path() const { return path_; }
    std::string Read() const {
        std::string text;
        // Reopens the file by path in binary mode, so bytes written through fd() are read back; a
        // file that cannot be opened gives an empty string.
        if (std::FILE* file = std::fopen(path_.c_str(), "rb")) {
            char buffer[4096];
            for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
                text.append(buffer, n);
            std::fclose(file);
        }
        return text;
    }

  private:
    int fd_ = -1;
    std::string path_;
};

// An empty folder.
class ScratchFolder {
  public:
    ScratchFolder() {
        char name[] = "/tmp/qelvanto-test-XXXXXX";
        // On failure path_ stays empty, so the destructor removes nothing.
        if (::mkdtemp(name) != nullptr) path_ = name;
    }
    ~ScratchFolder() {
        std::error_code ignored;
        // The error_code overload keeps the destructor from throwing.
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::string& path() const { return path_; }
    std::string File(const char* name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

}  // namespace qelvanto::testing
