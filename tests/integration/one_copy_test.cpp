// One copy per user, with the whole program: a second start in the same
// network namespace (the abstract socket's scope) hands over to the first.
// Each test makes its namespaces; root is needed.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "../support/child.h"
#include "../support/program.h"
#include "../support/scoped.h"
#include "../support/socket.h"
#include "../support/users.h"
#include "service/instance.h"

using namespace std::chrono_literals;

namespace {

// A stand-in for the browser opener that appends each URL it is given to
// a record; with `lingering`, it also leaves a process behind that holds
// whatever it inherited for 30 s (their ids in `lingerers`).
struct Opener {
    nodtest::ScopedTempDir dir;
    std::string record = dir.path() + "/opened";
    std::string lingerer = dir.path() + "/lingerers";
    explicit Opener(bool lingering = false) {
        using std::filesystem::perms;
        auto script = dir.script("xdg-open",
                                 "echo \"$1\" >> " + record +
                                     (lingering ? "\n/bin/sleep 30 & echo $! >> " + lingerer : std::string()));
        // Copies of other users record too.
        dir.file("opened", "");
        std::filesystem::permissions(dir.path(), perms::owner_all | perms::group_read | perms::group_exec |
                                                     perms::others_read | perms::others_exec);
        std::filesystem::permissions(script, perms::owner_all | perms::group_read | perms::group_exec |
                                                 perms::others_read | perms::others_exec);
        std::filesystem::permissions(record, perms::owner_read | perms::owner_write | perms::group_read |
                                                 perms::group_write | perms::others_read | perms::others_write);
    }
    ~Opener() {
        for (int pid : lingerers()) ::kill(pid, SIGKILL);
    }
    std::vector<int> lingerers() const {
        std::vector<int> pids;
        std::ifstream in(lingerer);
        for (int pid = 0; in >> pid;)
            if (pid > 0) pids.push_back(pid);
        return pids;
    }
    std::string path() const { return "PATH=" + dir.path(); }
    std::vector<std::string> opened() const {
        std::vector<std::string> lines;
        std::ifstream in(record);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    // The record once it holds `n` lines, or as it stands after 3 s.
    std::vector<std::string> opened(std::size_t n) const {
        for (int i = 0; i < 300 && opened().size() < n; ++i) std::this_thread::sleep_for(10ms);
        return opened();
    }
};

// The listening TCP sockets of a namespace.
int listeningTcp(const nodtest::Netns& ns) {
    int n = 0;
    ns.inside([&] {
        std::ifstream tcp("/proc/thread-self/net/tcp");
        std::string line;
        std::getline(tcp, line);
        while (std::getline(tcp, line)) {
            std::istringstream f(line);
            std::string slot, local, remote, state;
            f >> slot >> local >> remote >> state;
            n += state == "0A";
        }
    });
    return n;
}

// A small client (or, with "hold", a holder) of the channel, in Python, run
// as `uid` inside the namespace: prints repr() of all it read.
const char* kPeer = R"(
import socket, sys, time
role, name, data = sys.argv[1], "\0" + sys.argv[2], sys.argv[3].encode().decode("unicode_escape").encode("latin-1")
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.settimeout(5)
if role == "hold":
    s.bind(name)
    s.listen(4)
    print("ready", flush=True)
    deadline = time.time() + 20
    while time.time() < deadline:
        try:
            c, _ = s.accept()
        except socket.timeout:
            continue
        c.sendall(data)
        c.close()
    sys.exit(0)
s.connect(name)
got = b""
try:
    s.sendall(data)
except (BrokenPipeError, ConnectionResetError):
    print(repr(got), flush=True)  # closed before the request was sent
    sys.exit(0)
while True:
    try:
        d = s.recv(100)
    except (ConnectionResetError, socket.timeout):
        break
    if not d:
        break
    got += d
print(repr(got), flush=True)
)";

std::unique_ptr<nodtest::Child> peer(const nodtest::Netns& ns, const std::string& uid, const std::string& role,
                                     const std::string& channel, const std::string& data, std::string gid = "") {
    if (gid.empty()) gid = uid;
    return std::make_unique<nodtest::Child>(
        std::vector<std::string>{nodtest::ipTool(), "netns", "exec", ns.name(), "/usr/bin/setpriv", "--reuid=" + uid,
                                 "--regid=" + gid, "--clear-groups", "/usr/bin/python3", "-c", kPeer, role, channel,
                                 data});
}

std::string rootChannel() { return "tavrin-nodrella-" + std::to_string(::geteuid()); }

class OneCopy : public ::testing::Test {
protected:
    void SetUp() override {
        if (!nodtest::netnsAvailable()) GTEST_SKIP() << "needs root and network namespaces";
        ns = std::make_unique<nodtest::Netns>(nodtest::uniqueNetnsName("nodo"));
        ASSERT_TRUE(ns->ok());
    }
    nodtest::ProgramOptions in(const Opener& opener, std::vector<std::string> wrapper = {}) const {
        return {{opener.path()}, ns.get(), std::move(wrapper)};
    }
    std::unique_ptr<nodtest::Netns> ns;
};

TEST_F(OneCopy, ASecondStartShowsTheFirstCopysPageAndEnds) {
    Opener opener;
    nodtest::Program first(in(opener));
    ASSERT_NE(first.port(), 0);
    ASSERT_EQ(opener.opened(1).size(), 1u);

    nodtest::Program second(in(opener));
    EXPECT_EQ(second.child().wait(5s), 0);
    EXPECT_EQ(second.banner(), first.banner());
    EXPECT_EQ(second.child().drainOut(1s), "");  // the banner alone
    EXPECT_EQ(second.child().drainErr(1s), "");  // and no log line
    // The first copy opened its own page again; one port listens.
    EXPECT_EQ(opener.opened(2), (std::vector<std::string>{first.url(), first.url()}));
    EXPECT_EQ(listeningTcp(*ns), 1);
    EXPECT_EQ(first.request("GET", "/").status, 200);
    EXPECT_EQ(first.child().drainErr(100ms), "");
}

TEST_F(OneCopy, TwoStartsAtTheSameMomentEndAsOneServingCopy) {
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        Opener opener;
        auto argv = std::vector<std::string>{nodtest::ipTool(), "netns", "exec", ns->name(), NODRELLA_BIN};
        nodtest::Child a(argv, {opener.path()}), b(argv, {opener.path()});
        auto lineA = a.readLine(10s), lineB = b.readLine(10s);
        ASSERT_TRUE(lineA && lineB);
        EXPECT_EQ(*lineA, *lineB);
        auto endA = a.wait(3s), endB = b.wait(100ms);
        // One ended with status 0, the other serves.
        EXPECT_NE(endA.has_value(), endB.has_value());
        EXPECT_EQ(endA.value_or(0) + endB.value_or(0), 0);
        EXPECT_EQ(listeningTcp(*ns), 1);
        EXPECT_EQ(opener.opened(2).size(), 2u);
        // The serving copy goes before the next round.
        (endA ? b : a).terminate(5s);
    }
}

TEST_F(OneCopy, ACopyThatDoesNotAnswerKeepsNoStartFromServing) {
    Opener opener;
    nodtest::Program first(in(opener));
    ASSERT_NE(first.port(), 0);
    ASSERT_EQ(::kill(first.child().pid(), SIGSTOP), 0);
    auto t0 = std::chrono::steady_clock::now();
    nodtest::Program second(in(opener));
    auto took = second.bannerAt() - t0;
    ::kill(first.child().pid(), SIGCONT);
    ASSERT_NE(second.port(), 0);
    EXPECT_NE(second.port(), first.port());
    EXPECT_GE(took, 1900ms);  // it waited for the answer...
    EXPECT_LT(took, 4s);      // ...and no longer than that
    EXPECT_EQ(second.request("GET", "/").status, 200);
    EXPECT_FALSE(second.child().wait(100ms));
}

TEST_F(OneCopy, AnotherUsersCopyIsNeitherReachedNorAnswered) {
    const std::string other = nodtest::unusedUid(57000);
    ASSERT_FALSE(other.empty());
    const std::vector<std::string> asOther = {"/usr/bin/setpriv", "--reuid=" + other, "--regid=" + other,
                                              "--clear-groups"};
    Opener opener;
    nodtest::Program first(in(opener));
    ASSERT_NE(first.port(), 0);
    ASSERT_EQ(opener.opened(1).size(), 1u);

    // The other user's start runs a copy of its own.
    nodtest::Program theirs(in(opener, asOther));
    ASSERT_NE(theirs.port(), 0);
    EXPECT_NE(theirs.port(), first.port());
    EXPECT_EQ(listeningTcp(*ns), 2);

    // The other user, asking on this user's channel, gets nothing.
    auto asking = peer(*ns, other, "ask", rootChannel(), std::string(nod::kShowPageRequest));
    EXPECT_EQ(asking->readLine(5s), "b''") << asking->drainErr(1s);
    std::this_thread::sleep_for(500ms);
    // Each copy's own start, and nothing more.
    auto opened = opener.opened();
    std::sort(opened.begin(), opened.end());
    auto both = std::vector<std::string>{first.url(), theirs.url()};
    std::sort(both.begin(), both.end());
    EXPECT_EQ(opened, both);
}

TEST_F(OneCopy, AnotherUserOfTheSameGroupIsNotAnswered) {
    Opener opener;
    nodtest::Program first(in(opener));
    ASSERT_NE(first.port(), 0);
    ASSERT_EQ(opener.opened(1).size(), 1u);
    const std::string other = nodtest::unusedUid(57100);
    ASSERT_FALSE(other.empty());
    auto client = peer(*ns, other, "ask", rootChannel(), "tavrin-nodrella mostrar-pagina\\n",
                       std::to_string(::getegid()));
    EXPECT_EQ(client->readLine(5s), "b''");
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(opener.opened().size(), 1u);
}

TEST_F(OneCopy, AChannelNameHeldByAnotherUserIsNotFollowed) {
    const std::string other = nodtest::unusedUid(57000);
    ASSERT_FALSE(other.empty());
    auto squatter = peer(*ns, other, "hold", rootChannel(), "http://127.0.0.1:1/\\n");
    ASSERT_EQ(squatter->readLine(5s), "ready");
    Opener opener;
    auto t0 = std::chrono::steady_clock::now();
    nodtest::Program mine(in(opener));
    ASSERT_NE(mine.port(), 0);
    EXPECT_NE(mine.port(), 1);
    EXPECT_LT(mine.bannerAt() - t0, 1500ms);  // not held up by it either
    EXPECT_EQ(mine.request("GET", "/").status, 200);
}

TEST_F(OneCopy, AnythingElseOnTheChannelIsRefusedAndTheCopyServesOn) {
    Opener opener;
    nodtest::Program first(in(opener));
    ASSERT_NE(first.port(), 0);
    const std::string me = std::to_string(::geteuid());
    for (const char* garbage :
         {"GET / HTTP/1.1\\r\\n\\r\\n", "tavrin-nodrella mostrar-pagina\\nmas\\n", "tavrin-nodrella exit\\n", ""}) {
        SCOPED_TRACE(garbage);
        auto t0 = std::chrono::steady_clock::now();
        auto client = peer(*ns, me, "ask", rootChannel(), garbage);
        EXPECT_EQ(client->readLine(5s), "b''");  // closed without a word
        EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);
    }
    EXPECT_EQ(opener.opened(1).size(), 1u);
    EXPECT_EQ(first.request("GET", "/").status, 200);
    EXPECT_FALSE(first.child().wait(10ms));
    EXPECT_EQ(first.child().drainErr(100ms), "");

    nodtest::Program second(in(opener));
    EXPECT_EQ(second.child().wait(5s), 0);
    EXPECT_EQ(second.url(), first.url());
}

TEST_F(OneCopy, AfterTheCopyEndsANewStartServes) {
    // Ended by its exit route, and killed while the browser it started
    // still runs: nothing of the channel outlives the copy.
    for (bool killed : {false, true}) {
        SCOPED_TRACE(killed ? "killed" : "exit route");
        Opener opener(true);
        // A new copy has a session token of its own (its port may be the
        // same: the system can hand out a freed port again).
        std::string before;
        {
            nodtest::Program first(in(opener));
            ASSERT_NE(first.port(), 0);
            before = first.token();
            ASSERT_FALSE(before.empty());
            ASSERT_EQ(opener.opened(1).size(), 1u);
            if (killed) {
                ::kill(first.child().pid(), SIGKILL);
                EXPECT_TRUE(first.child().wait(5s));
            } else {
                EXPECT_EQ(first.exit(), 0);
            }
        }
        nodtest::Program next(in(opener));
        ASSERT_NE(next.port(), 0);
        EXPECT_FALSE(next.child().wait(100ms));
        EXPECT_NE(next.token(), before);
        EXPECT_EQ(next.request("GET", "/").status, 200);
        // It holds the channel in turn.
        nodtest::Program third(in(opener));
        EXPECT_EQ(third.child().wait(5s), 0);
        EXPECT_EQ(third.url(), next.url());
    }
}

TEST_F(OneCopy, AStartRightAfterTheExitRouteServesItsOwnPage) {
    // The copy stops answering later starts before it answers its exit
    // route: a start at that moment never gets the address of a copy that
    // is going, and that copy opens no page for it.
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        Opener opener;
        nodtest::Program first(in(opener));
        ASSERT_NE(first.port(), 0);
        ASSERT_EQ(opener.opened(1).size(), 1u);
        ASSERT_EQ(first.post("/api/exit").status, 200);
        nodtest::Program next(in(opener));
        ASSERT_NE(next.port(), 0);
        EXPECT_NE(next.url(), first.url());
        EXPECT_FALSE(next.child().wait(100ms));
        EXPECT_EQ(next.request("GET", "/").status, 200);
        EXPECT_EQ(first.child().wait(5s), 0);
        opener.opened(2);
        std::this_thread::sleep_for(400ms);  // a late page would come now
        EXPECT_EQ(opener.opened(), (std::vector<std::string>{first.url(), next.url()}));
    }
}

// The descriptors of process `pid` that are sockets or event objects.
std::vector<std::string> heldSockets(int pid) {
    std::vector<std::string> held;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        auto target = std::filesystem::read_symlink(e.path(), ec).string();
        if (target.rfind("socket:", 0) == 0 || target.rfind("anon_inode:", 0) == 0) held.push_back(target);
    }
    return held;
}

TEST_F(OneCopy, AnOpenerThatOutlivesTheProgramHoldsNoneOfItsSockets) {
    // The opener runs at the start, and again for a later start while a
    // page's connection is open: what it leaves behind inherits nothing of
    // the program (listener, connections, channel, wake-ups), and once the
    // program has ended its port is refused.
    Opener opener(true);
    nodtest::Program first(in(opener));
    ASSERT_NE(first.port(), 0);
    ASSERT_EQ(opener.opened(1).size(), 1u);
    nodtest::Sock open = nodtest::kNoSock;
    first.inside([&] { open = nodtest::sockConnect("127.0.0.1", first.port()); });
    ASSERT_NE(open, nodtest::kNoSock);
    nodtest::Program second(in(opener));
    EXPECT_EQ(second.child().wait(5s), 0);
    ASSERT_EQ(opener.opened(2).size(), 2u);
    nodtest::sockClose(open);
    EXPECT_EQ(first.exit(), 0);
    auto lingerers = opener.lingerers();
    ASSERT_EQ(lingerers.size(), 2u);
    for (int pid : lingerers) {
        EXPECT_TRUE(std::filesystem::exists("/proc/" + std::to_string(pid)));
        EXPECT_EQ(heldSockets(pid), std::vector<std::string>{}) << pid;
    }
    nodtest::Sock after = nodtest::kNoSock;
    first.inside([&] { after = nodtest::sockConnect("127.0.0.1", first.port()); });
    EXPECT_EQ(after, nodtest::kNoSock);
    if (after != nodtest::kNoSock) nodtest::sockClose(after);
}

}  // namespace
