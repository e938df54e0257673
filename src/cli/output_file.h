#pragma once

// Where the harvest without a window writes its rows. A named file is replaced only when the
// harvest is done with it: the rows go to a hidden temporary file in the same folder
// (".NAME.XXXXXX"), which takes the file's place once the rows are whole, so a harvest that
// fails or cannot write never leaves a file half-written or emptied.

#include <string>

namespace qelvanto {

class OutputFile {
  public:
    // `path` "-" is standard output.
    explicit OutputFile(std::string path);
    // Removes a temporary file that was neither committed nor kept.
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Gets the descriptor to write to. For a file that exists and is no regular file (a device,
    // a pipe), that file itself, written in place; otherwise a new temporary file beside it,
    // with the permissions of the file it replaces, or for a new file those the umask leaves.
    // False with errno set when it cannot.
    bool Open();
    int fd() const { return fd_; }

    // The rows are complete: flushed to the disk and moved into place. False with errno set
    // when that fails; the temporary file is gone then and the earlier file is as it was.
    bool Commit();
    // The rows are not all there: the earlier file stays as it was and the rows so far are
    // moved to PartialPath(). False with errno set when that fails.
    bool KeepPartial();
    // The rows are of no use (a write failed): the temporary file is removed.
    void Discard();

    // True when rows go to a temporary file that must be committed or kept.
    bool replaces() const { return !temporary_.empty(); }
    // True when that temporary file is to replace a file that was there when it was opened.
    bool replaces_existing() const { return replaces() && replaces_existing_; }
    // The file a failed harvest's rows are kept in: the target's name with ".partial".
    std::string PartialPath() const { return target_ + ".partial"; }

  private:
    // Flushes and closes the temporary file, then moves it to `destination`.
    bool MoveTo(const std::string& destination);

    std::string path_;       // as given
    std::string target_;     // the file that is replaced: `path_` with a symbolic link followed
    std::string temporary_;  // the temporary file, while it exists
    int fd_ = -1;
    bool owns_fd_ = false;
    bool replaces_existing_ = false;
};

}  // namespace qelvanto
