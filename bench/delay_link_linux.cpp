// A link with delay for the benchmarks, where the kernel has no netem: it
// joins two tun devices, one in each of two network namespaces, and passes
// each packet from one to the other after half the round-trip time. The
// rate is set by tbf on the devices, in front of it. It ends by its
// deadline (or SIGTERM), then prints what it passed and the processor time
// it took, so that a table can say whether it was the bottleneck.
//   delay_link NS_A TUN_A NS_B TUN_B RTT_MS SECONDS
// The devices must exist (ip tuntap add ... mode tun); it attaches to them.
#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
volatile std::sig_atomic_t stopping = 0;

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "delay_link: %s: %s\n", what.c_str(), std::strerror(errno));
    std::exit(1);
}

// The tun device NAME of namespace NS, opened from inside it.
int openTun(const char* ns, const char* name) {
    int self = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    int other = ::open((std::string("/run/netns/") + ns).c_str(), O_RDONLY | O_CLOEXEC);
    if (self < 0 || other < 0) die(std::string("namespace ") + ns);
    if (::setns(other, CLONE_NEWNET) != 0) die(std::string("setns ") + ns);
    int fd = ::open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) die("/dev/net/tun");
    ifreq req{};
    req.ifr_flags = IFF_TUN | IFF_NO_PI;
    std::strncpy(req.ifr_name, name, IFNAMSIZ - 1);
    if (::ioctl(fd, TUNSETIFF, &req) != 0) die(std::string("attach ") + name);
    if (::setns(self, CLONE_NEWNET) != 0) die("setns back");
    ::close(self);
    ::close(other);
    return fd;
}

struct Packet {
    Clock::time_point due;
    std::vector<char> bytes;
};

// One direction: packets read from `from`, written to `to` when due. Past
// `limit` packets waiting, new ones are dropped, as a full queue would.
struct Direction {
    int from, to;
    std::deque<Packet> waiting;
    std::vector<std::vector<char>> spare;
    long passed = 0, dropped = 0;
    long long bytes = 0;
    static constexpr std::size_t limit = 8192;

    void read(Clock::duration delay) {
        for (int i = 0; i < 256; ++i) {
            std::vector<char> buf;
            if (spare.empty()) buf.resize(65536);
            else {
                buf = std::move(spare.back());
                spare.pop_back();
                buf.resize(65536);
            }
            ssize_t n = ::read(from, buf.data(), buf.size());
            if (n < 0) {
                if (errno != EAGAIN && errno != EINTR) die("read");
                spare.push_back(std::move(buf));
                return;
            }
            if (waiting.size() >= limit) {
                ++dropped;
                spare.push_back(std::move(buf));
                continue;
            }
            buf.resize(static_cast<std::size_t>(n));
            waiting.push_back({Clock::now() + delay, std::move(buf)});
        }
    }
    void write(Clock::time_point now) {
        while (!waiting.empty() && waiting.front().due <= now) {
            auto& p = waiting.front();
            // A full device drops the packet, as a wire would.
            if (::write(to, p.bytes.data(), p.bytes.size()) == static_cast<ssize_t>(p.bytes.size())) {
                ++passed;
                bytes += static_cast<long long>(p.bytes.size());
            } else {
                ++dropped;
            }
            spare.push_back(std::move(p.bytes));
            waiting.pop_front();
        }
    }
};

double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 7) {
        std::fputs("usage: delay_link NS_A TUN_A NS_B TUN_B RTT_MS SECONDS\n", stderr);
        return 2;
    }
    const auto oneWay = std::chrono::microseconds(std::atol(argv[5]) * 500);
    const auto start = Clock::now();
    const auto deadline = start + std::chrono::seconds(std::atol(argv[6]));
    std::signal(SIGTERM, [](int) { stopping = 1; });
    std::signal(SIGINT, [](int) { stopping = 1; });
    int a = openTun(argv[1], argv[2]), b = openTun(argv[3], argv[4]);
    Direction ab{a, b, {}, {}}, ba{b, a, {}, {}};
    std::puts("ready");
    std::fflush(stdout);
    while (!stopping) {
        auto now = Clock::now();
        if (now >= deadline) break;
        ab.write(now);
        ba.write(now);
        // Sleep until a packet arrives or the next one waiting is due.
        auto next = deadline;
        for (auto* d : {&ab, &ba})
            if (!d->waiting.empty() && d->waiting.front().due < next) next = d->waiting.front().due;
        auto wait = std::chrono::duration_cast<std::chrono::microseconds>(next - Clock::now()).count();
        timespec ts{static_cast<time_t>(wait > 0 ? wait / 1000000 : 0),
                    static_cast<long>(wait > 0 ? wait % 1000000 * 1000 : 0)};
        pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
        if (::ppoll(fds, 2, &ts, nullptr) < 0 && errno != EINTR) die("ppoll");
        if (fds[0].revents & POLLIN) ab.read(oneWay);
        if (fds[1].revents & POLLIN) ba.read(oneWay);
    }
    rusage use{};
    ::getrusage(RUSAGE_SELF, &use);
    double wall = std::chrono::duration<double>(Clock::now() - start).count();
    double cpu = seconds(use.ru_utime) + seconds(use.ru_stime);
    // Its own ceiling: the packets a whole core would pass at the processor
    // time each one took here, in full-size packets one way.
    const long packets = ab.passed + ba.passed;
    const double perPacket = packets ? cpu / static_cast<double>(packets) : 0;
    std::fprintf(stderr,
                 "delay_link: %.0f s, processor %.1f s (%.0f %% of a core); A->B %ld packets %.1f MB, %ld dropped; "
                 "B->A %ld packets %.1f MB, %ld dropped; %.1f us a packet: a core would pass %.0f Mbit/s of "
                 "1500-byte packets\n",
                 wall, cpu, 100 * cpu / wall, ab.passed, static_cast<double>(ab.bytes) / 1e6, ab.dropped, ba.passed,
                 static_cast<double>(ba.bytes) / 1e6, ba.dropped, perPacket * 1e6,
                 perPacket > 0 ? 1500 * 8 / perPacket / 1e6 : 0.0);
    return 0;
}
