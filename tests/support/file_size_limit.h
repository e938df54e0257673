#pragma once

// A lower file size limit for this process while a test needs one, the way a full disk looks to
// a writer.

#include <csignal>

#include <sys/resource.h>

namespace qelvanto::testing {

// Lowers this process's file size limit while it lives. A write past the limit then fails with
// EFBIG, as on a full disk, instead of ending the process with SIGXFSZ.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &previous_limit_);
        rlimit lowered = previous_limit_;
        lowered.rlim_cur = bytes;
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        ::sigaction(SIGXFSZ, &ignore, &previous_action_);
        ::setrlimit(RLIMIT_FSIZE, &lowered);
    }
    ~FileSizeLimit() { Lift(); }
    void Lift() {
        if (lifted_) return;
        lifted_ = true;
        ::setrlimit(RLIMIT_FSIZE, &previous_limit_);
        ::sigaction(SIGXFSZ, &previous_action_, nullptr);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  private:
    rlimit previous_limit_{};
    struct sigaction previous_action_ {};
    bool lifted_ = false;
};

}  // namespace qelvanto::testing
