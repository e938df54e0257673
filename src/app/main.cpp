#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

#include "app/application.h"

namespace {

// Opens /dev/null onto each of descriptors 0, 1 and 2 that the caller left closed (`2>&-`).
// Otherwise the next file the tool opens would take that number, and the log would be
// written into the rows' file. False when that cannot be done.
bool OpenMissingStandardDescriptors() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lower numbers are open by now, so the new descriptor gets this one.
        if (::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY) != fd) return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (!OpenMissingStandardDescriptors()) return 1;
    return qelvanto::RunTool(argc, argv);
}
