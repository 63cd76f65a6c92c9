// The whole program as a process.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "../support/child.h"
#include "../support/http_client.h"
#include "../support/program.h"
#include "../support/scoped.h"
#include "../support/users.h"

using namespace std::chrono_literals;

namespace {

// A folder holding a stand-in for the browser opener that records its
// arguments.
struct FakeOpener {
    nodtest::ScopedTempDir dir;
    std::string record = dir.path() + "/opened";
    FakeOpener() { dir.script("xdg-open", "echo \"$@\" > " + record); }
};

TEST(Program, ServesThePageWithItsOwnTokenAndEndsOnExit) {
    FakeOpener opener;
    nodtest::Program a({{"PATH=" + opener.dir.path()}});
    ASSERT_NE(a.port(), 0);
    std::string tokA = a.token();
    ASSERT_EQ(tokA.size(), 48u);

    // The browser is asked to open the page, not before 350 ms.
    std::string opened;
    for (int i = 0; i < 200 && opened.empty(); ++i) {
        std::this_thread::sleep_for(10ms);
        std::ifstream in(opener.record);
        std::getline(in, opened);
    }
    EXPECT_EQ(opened, a.url());

    nodtest::Program b;
    EXPECT_NE(b.token(), tokA);

    auto t0 = std::chrono::steady_clock::now();
    auto r = a.post("/api/exit");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, R"({"ok":true})");
    auto status = a.child().wait(5s);
    auto took = std::chrono::steady_clock::now() - t0;
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 0);
    EXPECT_GE(took, 240ms);
    EXPECT_LT(took, 2s);
    // The banner was the only line on standard output.
    EXPECT_EQ(a.child().drainOut(1s), "");
    EXPECT_EQ(a.child().drainErr(1s), "");
}

// The system's own word on each descriptor the running program made (its
// listener, the one-copy channel, a connection being served, its event
// descriptors): every socket and event descriptor is close-on-exec.
// (Descriptors it inherited, the test runner's, are not its own to mark:
// the spawn keeps those from its children.)
TEST(Program, EveryDescriptorItMakesIsKeptFromChildren) {
    nodtest::Program a;
    ASSERT_NE(a.port(), 0);
    a.token();
    const std::string proc = "/proc/" + std::to_string(a.child().pid());
    std::vector<std::string> plain;
    int sockets = 0;
    auto check = [&] {
        for (const auto& e : std::filesystem::directory_iterator(proc + "/fd")) {
            std::error_code ec;
            const std::string target = std::filesystem::read_symlink(e.path(), ec).string();
            if (target.rfind("socket:", 0) != 0 && target.rfind("anon_inode:", 0) != 0) continue;
            std::ifstream in(proc + "/fdinfo/" + e.path().filename().string());
            std::string key, flags;
            while (in >> key && key != "flags:") in.ignore(1 << 10, '\n');
            if (!(in >> flags)) continue;  // closed meanwhile
            sockets += target.rfind("socket:", 0) == 0;
            if (!(std::stoul(flags, nullptr, 8) & 02000000))
                plain.push_back(e.path().filename().string() + " " + target);
        }
    };
    check();
    // Again while a connection is held open on the server's side.
    a.inside([&] {
        nodtest::Conn conn(a.port());
        ASSERT_TRUE(conn.send("GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(a.port()) + "\r\n\r\n"));
        ASSERT_TRUE(conn.read(5s).ok);
        check();
    });
    EXPECT_GE(sockets, 5);  // the listener and the channel twice, the connection
    EXPECT_EQ(plain, std::vector<std::string>{});
}

TEST(Program, LogsTheUrlWhenNoBrowserCanBeStarted) {
    nodtest::Program a({{"PATH=/nonexistent"}});
    ASSERT_NE(a.port(), 0);
    std::string err;
    while (err.find('\n') == std::string::npos && std::chrono::steady_clock::now() - a.bannerAt() < 5s)
        err = a.child().drainErr(50ms);
    EXPECT_GE(std::chrono::steady_clock::now() - a.bannerAt(), 340ms);
    std::string url = std::regex_replace(a.url(), std::regex(R"([.])"), R"(\.)");
    EXPECT_TRUE(
        std::regex_match(err, std::regex(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} Abre manualmente: )" + url + "\n")))
        << err;
    // The page still answers.
    EXPECT_EQ(a.post("/api/exit").status, 200);
    EXPECT_EQ(a.child().wait(5s), 0);
}

}  // namespace

namespace {

TEST(Program, RandomSourceFailureEndsWithStatus2BeforeListening) {
    // In a namespace of its own: a copy running beside it would take its
    // start over.
    auto ns = nodtest::privateNetns("nodp");
    std::vector<std::string> argv{NODRELLA_BIN};
    if (ns) argv.insert(argv.begin(), {nodtest::ipTool(), "netns", "exec", ns->name()});
    nodtest::Child child(argv, {std::string("LD_PRELOAD=") + FAIL_RANDOM_LIB, "ASAN_OPTIONS=verify_asan_link_order=0"});
    EXPECT_EQ(child.wait(10s), 2);
    EXPECT_EQ(child.drainOut(1s), "");
    auto err = child.drainErr(1s);
    EXPECT_NE(err.find("fuente aleatoria segura no disponible"), std::string::npos) << err;
}

}  // namespace

namespace {

TEST(Program, AcceptFailuresAreRetriedAndServingGoesOn) {
#ifdef NODRELLA_SANITIZED
    // Without a free descriptor the sanitizers' runtime cannot probe memory
    // and reports every virtual call as a bad pointer.
    GTEST_SKIP() << "descriptor exhaustion is tested in the plain build";
#endif
    // With few descriptors, idle connections exhaust them and accepting
    // fails with "too many open files" until some are closed.
    nodtest::Program prog({{"PATH=/nonexistent"}, nullptr, {"/usr/bin/prlimit", "--nofile=24:24"}});
    auto& child = prog.child();
    unsigned short port = prog.port();
    ASSERT_NE(port, 0);
    std::vector<std::unique_ptr<nodtest::Conn>> idle;
    prog.inside([&] {
        for (int i = 0; i < 40; ++i) idle.push_back(std::make_unique<nodtest::Conn>(port));
    });
    std::string err;
    for (int i = 0; i < 40 && err.find("nuevo intento") == std::string::npos; ++i) err = child.drainErr(50ms);
    EXPECT_TRUE(std::regex_search(err, std::regex(R"(Error al aceptar una conexión: .+; nuevo intento en \d+ ms)")))
        << err;
    idle.clear();
    EXPECT_EQ(prog.request("GET", "/").status, 200) << child.drainErr(500ms);
    EXPECT_FALSE(child.wait(100ms));  // still running
}

}  // namespace

namespace {

// The listening TCP port of a process, from its descriptors and the
// kernel's socket table; 0 when none comes within 4 s. Its first sockets
// may be others (the one-copy channel's) or not listen yet, so both are
// read again until one of its sockets is a listening TCP one.
unsigned short listeningPort(pid_t pid) {
    const std::string fdDir = "/proc/" + std::to_string(pid) + "/fd";
    for (int i = 0; i < 200; ++i) {
        std::set<std::string> inodes;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(fdDir, ec)) {
            auto target = std::filesystem::read_symlink(e.path(), ec).string();
            if (target.rfind("socket:[", 0) == 0) inodes.insert(target.substr(8, target.size() - 9));
        }
        std::ifstream tcp("/proc/" + std::to_string(pid) + "/net/tcp");
        std::string line;
        std::getline(tcp, line);
        while (std::getline(tcp, line)) {
            std::istringstream f(line);
            std::string slot, local, remote, state, queues, timer, retr, uid, timeout, inode;
            f >> slot >> local >> remote >> state >> queues >> timer >> retr >> uid >> timeout >> inode;
            if (state == "0A" && inodes.count(inode))
                return static_cast<unsigned short>(std::stoul(local.substr(9), nullptr, 16));
        }
        std::this_thread::sleep_for(20ms);
    }
    return 0;
}

TEST(Program, ServesWithItsStandardStreamsClosed) {
    // Started with descriptors 0, 1 and 2 closed, it must not hand those
    // numbers to its own sockets or wake-ups: they get the null device.
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    for (int fd = 0; fd <= 2; ++fd) posix_spawn_file_actions_addclose(&fa, fd);
    std::string bin = NODRELLA_BIN;
    char* argv[] = {bin.data(), nullptr};
    std::string path = "PATH=/nonexistent";
    char* envp[] = {path.data(), nullptr};
    // Started from a thread inside a namespace of its own, it runs there.
    auto ns = nodtest::privateNetns("nodp");
    pid_t pid = 0;
    int spawned = -1;
    nodtest::runIn(ns.get(), [&] { spawned = posix_spawn(&pid, bin.c_str(), &fa, nullptr, argv, envp); });
    ASSERT_EQ(spawned, 0);
    posix_spawn_file_actions_destroy(&fa);
    unsigned short port = listeningPort(pid);
    ASSERT_NE(port, 0);
    nodtest::Reply r;
    nodtest::runIn(ns.get(), [&] { r = nodtest::roundTrip(port, nodtest::head("GET", "/", port)); });
    EXPECT_EQ(r.status, 200);
    for (int fd = 0; fd <= 2; ++fd) {
        std::error_code ec;
        auto target = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd), ec);
        EXPECT_EQ(target.string(), "/dev/null") << fd;
    }
    ::kill(pid, SIGKILL);
    int st;
    ::waitpid(pid, &st, 0);
}

TEST(Program, ConnectionsWithoutAThreadAreLoggedOncePerBurst) {
#ifdef NODRELLA_SANITIZED
    GTEST_SKIP() << "the sanitizers' own threads do not fit under a thread limit";
#endif
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the program as another user";
    // As an unprivileged user of its own with a small limit on threads, the
    // program soon cannot start one per connection.
    const std::string uid = nodtest::unusedUid();
    ASSERT_FALSE(uid.empty());
    nodtest::Program prog({{"PATH=/nonexistent"},
                           nullptr,
                           {"/usr/bin/setpriv", "--reuid=" + uid, "--regid=" + uid, "--clear-groups",
                            "/usr/bin/prlimit", "--nproc=8:8"}});
    ASSERT_NE(prog.port(), 0);
    std::vector<std::unique_ptr<nodtest::Conn>> burst;
    prog.inside([&] {
        for (int i = 0; i < 40; ++i) burst.push_back(std::make_unique<nodtest::Conn>(prog.port()));
    });
    std::this_thread::sleep_for(500ms);
    burst.clear();
    std::this_thread::sleep_for(300ms);
    auto err = prog.child().drainErr(500ms);
    std::size_t lines = 0;
    for (std::size_t i = 0; (i = err.find("No se pudo atender una conexi", i)) != std::string::npos; ++i) ++lines;
    EXPECT_EQ(lines, 1u) << err;
    // Serving goes on.
    EXPECT_EQ(prog.request("GET", "/").status, 200);
}

}  // namespace
