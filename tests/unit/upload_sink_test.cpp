// The test service's upload sink: its reading of heads and chunked bodies,
// and the sink itself on a Unix socket with a quick pace.
#include "upload_sink/sink.h"
#include "upload_sink/upload.h"

#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace nod::sink {
namespace {

using namespace std::chrono_literals;

TEST(UploadHead, ReadsWhatNginxPassesOnAndRefusesTheRest) {
    struct Case {
        const char* head;
        HeadStatus status;
        bool chunked;
        std::uint64_t length;
    };
    const Case cases[] = {
        {"POST /ack HTTP/1.1\r\nHost: s\r\nContent-Length: 3145728\r\nConnection: close\r\n\r\n", HeadStatus::Ok, false,
         3145728},
        {"POST /ack HTTP/1.1\r\ncontent-length:  12 \r\n\r\n", HeadStatus::Ok, false, 12},
        {"POST /ack HTTP/1.1\r\nTransfer-Encoding: Chunked\r\n\r\n", HeadStatus::Ok, true, 0},
        {"POST /ack HTTP/1.0\r\n\r\n", HeadStatus::Ok, false, 0},
        {"POST /ack HTTP/1.1\r\nContent-Length: 4194304\r\n\r\n", HeadStatus::Ok, false, 4194304},
        {"POST /ack HTTP/1.1\r\nContent-Length: 4194305\r\n\r\n", HeadStatus::TooLarge, false, 0},
        {"POST /ack HTTP/1.1\r\nContent-Length: 99999999999999999999\r\n\r\n", HeadStatus::Bad, false, 0},
        {"POST /ack HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n", HeadStatus::Bad, false, 0},
        {"POST /ack HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 5\r\n\r\n", HeadStatus::Ok, false, 5},
        {"POST /ack HTTP/1.1\r\nContent-Length: -5\r\n\r\n", HeadStatus::Bad, false, 0},
        {"POST /ack HTTP/1.1\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n", HeadStatus::Bad, false, 0},
        {"POST /ack HTTP/1.1\r\nTransfer-Encoding: gzip, chunked\r\n\r\n", HeadStatus::Bad, false, 0},
        {"GET /ack HTTP/1.1\r\n\r\n", HeadStatus::Bad, false, 0},
        {"POST /ack HTTP/2.0\r\n\r\n", HeadStatus::Bad, false, 0},
        {"POST /ack HTTP/1.1\r\nno colon\r\n\r\n", HeadStatus::Bad, false, 0},
        {"POST /ack HTTP/1.1\r\nContent-Length: 5\r\n", HeadStatus::More, false, 0},
    };
    for (const Case& c : cases) {
        const Head h = readHead(c.head);
        EXPECT_EQ(h.status, c.status) << c.head;
        if (c.status != HeadStatus::Ok) continue;
        EXPECT_EQ(h.size, std::string(c.head).size()) << c.head;
        EXPECT_EQ(h.chunked, c.chunked) << c.head;
        EXPECT_EQ(h.length, c.length) << c.head;
    }
    // A head that never ends is refused once it passes the limit.
    EXPECT_EQ(readHead("POST /ack HTTP/1.1\r\nX: " + std::string(kMaxHead, 'a')).status, HeadStatus::Bad);
    // The body's first bytes may come with the head.
    EXPECT_EQ(readHead("POST /a HTTP/1.1\r\nContent-Length: 2\r\n\r\nab").size, 39u);
}

TEST(UploadChunked, CountsThePayloadInAnyPiecesAndStopsAtTheLastChunk) {
    const std::string body = "5;ext=1\r\nhello\r\n10\r\n0123456789abcdef\r\n0\r\nX-Trailer: a\r\n\r\nNEXT";
    for (std::size_t piece : {std::size_t{1}, std::size_t{3}, body.size()}) {
        ChunkedLength c;
        std::size_t at = 0, used = 0;
        ChunkedLength::Status s = ChunkedLength::Status::More;
        while (s == ChunkedLength::Status::More && at < body.size()) {
            const std::string_view part = std::string_view(body).substr(at, piece);
            s = c.feed(part, used);
            at += used;
        }
        EXPECT_EQ(s, ChunkedLength::Status::Done) << piece;
        EXPECT_EQ(c.payload(), 21u) << piece;
        EXPECT_EQ(body.substr(at), "NEXT") << piece;
    }
    struct Case {
        std::string body;
        ChunkedLength::Status status;
    };
    const Case cases[] = {
        {"0\r\n\r\n", ChunkedLength::Status::Done},      {"zz\r\n", ChunkedLength::Status::Bad},
        {"5\r\nhelloX\r\n", ChunkedLength::Status::Bad}, {"5\nhello", ChunkedLength::Status::Bad},
        {"400001\r\n", ChunkedLength::Status::TooLarge}, {"fffffffff\r\n", ChunkedLength::Status::TooLarge},
        {"400000\r\n", ChunkedLength::Status::More},
    };
    for (const Case& c : cases) {
        ChunkedLength chunked;
        std::size_t used = 0;
        EXPECT_EQ(chunked.feed(c.body, used), c.status) << c.body;
    }
    // Chunks that add up past the largest body.
    ChunkedLength many;
    std::size_t used = 0;
    const std::string mib = "100000\r\n" + std::string(0x100000, 'x') + "\r\n";
    for (int i = 0; i < 4; ++i) ASSERT_EQ(many.feed(mib, used), ChunkedLength::Status::More);
    EXPECT_EQ(many.feed("1\r\n", used), ChunkedLength::Status::TooLarge);
}

TEST(UploadPace, TheServicePaceLetsTheProgramsLongestUploadThroughInItsTimeLimit) {
    // 3 MiB brought by 28 s (the program's whole request) plus the grace.
    EXPECT_NEAR(behindAfter(kServicePace, 3 * 1024 * 1024), 28 + kServicePace.graceSeconds, 1e-9);
    EXPECT_DOUBLE_EQ(behindAfter(kServicePace, 0), kServicePace.graceSeconds);
    EXPECT_NEAR(kServicePace.bytesPerSecond * 8 / 1e6, 0.9, 0.01);  // about 0.9 Mbit/s
}

TEST(UploadAnswers, AreWholeRepliesWithShortSpanishRefusals) {
    const std::string slow = refusalReply(Refusal::TooSlow, kServicePace);
    EXPECT_TRUE(slow.starts_with("HTTP/1.1 408 Request Timeout\r\nContent-Type: text/plain; charset=utf-8\r\n"))
        << slow;
    const std::string text = "Subida demasiado lenta para medirla (mínimo 0,9 Mbit/s)";
    EXPECT_TRUE(
        slow.ends_with("\r\nContent-Length: " + std::to_string(text.size()) + "\r\nConnection: close\r\n\r\n" + text))
        << slow;
    EXPECT_TRUE(refusalReply(Refusal::TooSlow, {250000, 1}).ends_with("(mínimo 2,0 Mbit/s)"));
    EXPECT_TRUE(refusalReply(Refusal::Bad, kServicePace).ends_with("\r\n\r\nSolicitud no válida"));
    EXPECT_TRUE(
        refusalReply(Refusal::TooLarge, kServicePace).ends_with("\r\n\r\nCarga demasiado grande (máximo 4 MiB)"));
    EXPECT_EQ(acknowledgement(3145728),
              "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 27\r\nConnection: close\r\n\r\n"
              "{\"ok\":true,\"bytes\":3145728}");
}

// The sink on a socket of a temporary folder, with a pace of 64 KiB/s after
// a grace of 0.4 s.
class Sink : public ::testing::Test {
protected:
    void SetUp() override {
        char dir[] = "/tmp/nodrella-sink-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        dir_ = dir;
        path_ = dir_ + "/s";
        listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_un a = address();
        ASSERT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        ASSERT_EQ(listen(listener_, 64), 0);
        stop_ = eventfd(0, EFD_CLOEXEC);
        options_.pace = {65536, 0.4};
        options_.maxConnections = 8;
        options_.drainSeconds = 0.5;
        thread_ = std::thread([this] { rc_ = serve(listener_, stop_, options_); });
    }
    void TearDown() override {
        const std::uint64_t one = 1;
        EXPECT_EQ(write(stop_, &one, sizeof one), 8);
        thread_.join();
        EXPECT_EQ(rc_, 0);
        close(listener_);
        close(stop_);
        unlink(path_.c_str());
        rmdir(dir_.c_str());
    }
    sockaddr_un address() const {
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        path_.copy(a.sun_path, sizeof a.sun_path - 1);
        return a;
    }
    int connectTo() const {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a = address();
        EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        timeval limit{10, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        return fd;
    }
    static void put(int fd, const std::string& s) {
        ASSERT_EQ(send(fd, s.data(), s.size(), MSG_NOSIGNAL), ssize_t(s.size()));
    }
    // Everything the sink writes until it closes its side.
    static std::string readAll(int fd) {
        std::string all;
        char buf[4096];
        for (ssize_t n; (n = recv(fd, buf, sizeof buf, 0)) > 0;) all.append(buf, static_cast<std::size_t>(n));
        return all;
    }
    static std::string answer(int fd) {
        std::string all = readAll(fd);
        close(fd);
        return all;
    }
    static std::string status(const std::string& reply) { return reply.substr(0, reply.find("\r\n")); }

    std::string dir_, path_;
    int listener_ = -1, stop_ = -1, rc_ = -1;
    Options options_;
    std::thread thread_;
};

TEST_F(Sink, AcknowledgesAWholeBodyWithItsLength) {
    const int fd = connectTo();
    put(fd, "POST /ack HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\nConnection: close\r\n\r\n");
    put(fd, std::string(100000, 'b'));
    const std::string reply = answer(fd);
    EXPECT_EQ(status(reply), "HTTP/1.1 200 OK");
    EXPECT_NE(reply.find("Content-Type: application/json\r\n"), std::string::npos);
    EXPECT_TRUE(reply.ends_with("\r\n\r\n{\"ok\":true,\"bytes\":100000}")) << reply;

    const int chunked = connectTo();
    put(chunked, "POST /ack HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n");
    EXPECT_TRUE(answer(chunked).ends_with("{\"ok\":true,\"bytes\":5}"));

    const int empty = connectTo();
    put(empty, "POST /ack HTTP/1.1\r\nContent-Length: 0\r\n\r\n");
    EXPECT_TRUE(answer(empty).ends_with("{\"ok\":true,\"bytes\":0}"));
}

TEST_F(Sink, ABodyThatKeepsPaceIsAcknowledgedOneThatFallsBehindIsRefused) {
    // 96 KiB at twice the pace, in pieces 50 ms apart: through.
    const int steady = connectTo();
    put(steady, "POST /ack HTTP/1.1\r\nContent-Length: 98304\r\n\r\n");
    for (int i = 0; i < 12; ++i) {
        put(steady, std::string(8192, 's'));
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(answer(steady).ends_with("{\"ok\":true,\"bytes\":98304}"));

    // Most of a body at once, then a trickle: refused once the pace has
    // caught up with what came, not before, and the sink lets it go.
    const int trickle = connectTo();
    const auto start = std::chrono::steady_clock::now();
    put(trickle, "POST /ack HTTP/1.1\r\nContent-Length: 100000\r\n\r\n" + std::string(32768, 't'));
    std::thread more([trickle] {
        for (int i = 0; i < 30; ++i) {
            if (send(trickle, "t", 1, MSG_NOSIGNAL) != 1) return;
            std::this_thread::sleep_for(50ms);
        }
    });
    const std::string reply = readAll(trickle);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    more.join();
    close(trickle);
    EXPECT_EQ(status(reply), "HTTP/1.1 408 Request Timeout");
    EXPECT_GE(took, 0.4 + 32768.0 / 65536);  // the grace and what had come
    EXPECT_LT(took, 5);

    // A head that does not come within the grace.
    const int silent = connectTo();
    put(silent, "POST /ack HTTP/1.1\r\n");
    EXPECT_EQ(status(answer(silent)), "HTTP/1.1 408 Request Timeout");
}

TEST_F(Sink, RefusesWhatIsNoUploadAndConnectionsPastItsLimit) {
    const int get = connectTo();
    put(get, "GET / HTTP/1.1\r\n\r\n");
    EXPECT_EQ(status(answer(get)), "HTTP/1.1 400 Bad Request");
    const int large = connectTo();
    put(large, "POST /ack HTTP/1.1\r\nContent-Length: 4194305\r\n\r\n");
    EXPECT_EQ(status(answer(large)), "HTTP/1.1 413 Content Too Large");
    const int badChunk = connectTo();
    put(badChunk, "POST /ack HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nxyz\r\n");
    EXPECT_EQ(status(answer(badChunk)), "HTTP/1.1 400 Bad Request");

    // Eight held; the ninth is closed unanswered; a place comes free when
    // one of them ends.
    int held[8];
    for (int& fd : held) {
        fd = connectTo();
        put(fd, "POST /ack HTTP/1.1\r\nContent-Length: 10\r\n\r\n");
    }
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(answer(connectTo()), "");
    put(held[0], std::string(10, 'x'));
    EXPECT_TRUE(answer(held[0]).ends_with("{\"ok\":true,\"bytes\":10}"));
    std::this_thread::sleep_for(100ms);
    const int next = connectTo();
    put(next, "POST /ack HTTP/1.1\r\nContent-Length: 1\r\n\r\nz");
    EXPECT_TRUE(answer(next).ends_with("{\"ok\":true,\"bytes\":1}"));
    for (int i = 1; i < 8; ++i) close(held[i]);
}

}  // namespace
}  // namespace nod::sink
