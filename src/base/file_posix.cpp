/*
 * Closes descriptors and marks them close-on-exec, keeping the other descriptor flags.
 */
#include <fcntl.h>
#include <unistd.h>

#include "base/file.h"

namespace nod {

void File::close() {
    if (h_ != kNoHandle) ::close(static_cast<int>(h_));
    // Makes a second close, or the destructor's, do nothing.
    h_ = kNoHandle;
}

bool keepFromChildren(NativeHandle h) {
    int fd = static_cast<int>(h);
    int flags = ::fcntl(fd, F_GETFD);
    return flags >= 0 && (flags & FD_CLOEXEC || ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) == 0);
}

}  // namespace nod
