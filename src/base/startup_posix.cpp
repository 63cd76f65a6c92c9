#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include "base/startup.h"

namespace nod {

void prepareProcess() {
    // A standard stream that was closed at start gets the null device,
    // before anything else opens a descriptor that would take its number
    // (and receive the banner or the log).
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1) continue;
        int null = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (null >= 0 && null != fd) {
            ::dup2(null, fd);
            ::close(null);
        }
    }
    // Writes to a closed standard output or connection must not end us.
    ::signal(SIGPIPE, SIG_IGN);
}

}  // namespace nod
