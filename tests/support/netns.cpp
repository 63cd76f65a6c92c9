/*
 * Builds throwaway networks by running the ip tool through the shell and taking an exit status of
 * 0 as success. A Netns object owns one named namespace and its folder under /etc/netns, and
 * removes both when destroyed. Code enters a namespace on a short-lived thread, so the caller's
 * own thread never leaves its network. Sockets made there go on belonging to that namespace, which
 * lets the caller use them from outside.
 */
#include "netns.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace nodtest {

namespace {
int sh(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()); }
}  // namespace

std::string ipTool() {
    for (const char* p : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"})
        if (::access(p, X_OK) == 0) return p;
    return {};
}

bool netnsAvailable() {
    // The static is initialised once, so later calls reuse the first answer and start no more
    // commands.
    static const bool available = [] {
        if (::geteuid() != 0 || ipTool().empty()) return false;
        std::string probe = "nodr-probe-" + std::to_string(::getpid());
        // Being root is not enough everywhere (a container may forbid it), so a namespace is
        // really created and removed again.
        bool ok = sh(ipTool() + " netns add " + probe) == 0;
        if (ok) sh(ipTool() + " netns del " + probe);
        return ok;
    }();
    return available;
}

std::string uniqueNetnsName(const std::string& prefix) {
    // The process id keeps parallel test programs apart, the counter the namespaces within one
    // program.
    static std::atomic<int> next{0};
    return prefix + "-" + std::to_string(::getpid()) + "-" + std::to_string(next++);
}

std::unique_ptr<Netns> privateNetns(const std::string& prefix) {
    if (!netnsAvailable()) return nullptr;
    auto ns = std::make_unique<Netns>(uniqueNetnsName(prefix));
    // If the set-up failed, the object is destroyed here, and its destructor removes what was
    // made.
    return ns->ok() ? std::move(ns) : nullptr;
}

void runIn(const Netns* ns, const std::function<void()>& fn) {
    if (ns) ns->inside(fn);
    else fn();
}

Netns::Netns(std::string name) : name_(std::move(name)) {
    // Clears a namespace of the same name left by an earlier run, which would make the add fail.
    // Normally there is none, so the result is ignored.
    sh(ipTool() + " netns del " + name_);
    ok_ = sh(ipTool() + " netns add " + name_) == 0 && ip("link set lo up");
}

Netns::~Netns() {
    sh(ipTool() + " netns del " + name_);
    sh("rm -rf /etc/netns/" + name_);
}

bool Netns::ip(const std::string& args) const { return sh(ipTool() + " -n " + name_ + " " + args) == 0; }

void Netns::etc(const std::string& file, const std::string& content) const {
    sh("mkdir -p /etc/netns/" + name_);
    // The temporary stream is closed at the end of the statement, so the file is complete when a
    // program starts next.
    std::ofstream("/etc/netns/" + name_ + "/" + file) << content;
}

void Netns::inside(const std::function<void()>& fn) const {
    // setns with CLONE_NEWNET moves only the calling thread. The thread ends after fn and is
    // joined below, so fn may use the caller's locals by reference. An exception must not leave
    // fn: on this thread it would end the whole process.
    std::thread t([&] {
        int fd = ::open(("/var/run/netns/" + name_).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) std::abort();  // never run outside it
        ::close(fd);
        fn();
    });
    t.join();
}

void isolateResolver(const Netns& ns, const std::string& hosts) {
    ns.etc("hosts", "127.0.0.1 localhost\n" + hosts);
    ns.etc("resolv.conf", "nameserver 127.0.0.1\n");
    ns.etc("nsswitch.conf", "passwd: files\ngroup: files\nshadow: files\nhosts: files dns\n");
}

namespace {

// A socket of the given type inside the namespace, bound to address:port,
// or -1.
int boundInside(const Netns& ns, int type, const std::string& address, unsigned short port) {
    int fd = -1;
    ns.inside([&] {
        // A socket belongs to the namespace of the thread that creates it, and keeps to it after
        // that thread has ended.
        fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        ::inet_pton(AF_INET, address.c_str(), &a.sin_addr);
        int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(fd);
            fd = -1;
        }
    });
    return fd;
}

}  // namespace

// The caller owns the returned descriptor and has to close it.
int listenInside(const Netns& ns, const std::string& address, unsigned short port) {
    int fd = boundInside(ns, SOCK_STREAM, address, port);
    if (fd >= 0 && ::listen(fd, 8) != 0) {
        ::close(fd);
        fd = -1;
    }
    return fd;
}

int silentUdpInside(const Netns& ns, const std::string& address, unsigned short port) {
    return boundInside(ns, SOCK_DGRAM, address, port);
}

bool link(const Netns& a, const std::string& ifA, const std::string& addrA, const Netns& b, const std::string& ifB,
          const std::string& addrB) {
    std::string ip = ipTool();
    // The chain stops at the first command that fails. Both ends are created straight in their
    // namespaces, and the pair goes when either namespace is removed.
    return sh(ip + " link add " + ifA + " netns " + a.name() + " type veth peer name " + ifB + " netns " + b.name()) ==
               0 &&
           a.ip("addr add " + addrA + " dev " + ifA) && a.ip("link set " + ifA + " up") &&
           b.ip("addr add " + addrB + " dev " + ifB) && b.ip("link set " + ifB + " up");
}

}  // namespace nodtest
