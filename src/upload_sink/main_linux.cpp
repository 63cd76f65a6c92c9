// nodrella-upload-sink --socket PATH: the test service's upload sink
// (sink.h) on a Unix socket that nginx's workers reach. Ends on SIGTERM or
// SIGINT, removing its socket.
#include "upload_sink/sink.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

int fail(const char* what) {
    std::fprintf(stderr, "nodrella-upload-sink: %s: %s\n", what, std::strerror(errno));
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 || std::string(argv[1]) != "--socket") {
        std::fprintf(stderr, "usage: nodrella-upload-sink --socket PATH\n");
        return 2;
    }
    const std::string path = argv[2];
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address.sun_path) {
        std::fprintf(stderr, "nodrella-upload-sink: socket path too long: %s\n", path.c_str());
        return 2;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);

    // One descriptor a connection: as many as the system lets this process
    // have, a few kept for itself.
    nod::sink::Options options;
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
        getrlimit(RLIMIT_NOFILE, &files);
        if (files.rlim_cur < static_cast<rlim_t>(options.maxConnections) + 16)
            options.maxConnections = files.rlim_cur > 32 ? static_cast<int>(files.rlim_cur) - 16 : 16;
    }

    sigset_t ending;
    sigemptyset(&ending);
    sigaddset(&ending, SIGTERM);
    sigaddset(&ending, SIGINT);
    if (sigprocmask(SIG_BLOCK, &ending, nullptr) != 0) return fail("sigprocmask");
    const int stop = signalfd(-1, &ending, SFD_CLOEXEC | SFD_NONBLOCK);
    if (stop < 0) return fail("signalfd");

    const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listener < 0) return fail("socket");
    // A socket left by an earlier run that ended without removing it.
    struct stat old {};
    if (lstat(path.c_str(), &old) == 0 && S_ISSOCK(old.st_mode)) unlink(path.c_str());
    if (bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return fail(path.c_str());
    // nginx's workers run as another user.
    if (chmod(path.c_str(), 0666) != 0 || listen(listener, 4096) != 0) {
        const int rc = fail(path.c_str());
        unlink(path.c_str());
        return rc;
    }
    const int rc = nod::sink::serve(listener, stop, options);
    unlink(path.c_str());
    return rc;
}
