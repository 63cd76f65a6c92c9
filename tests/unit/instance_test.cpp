// One copy per user: the exchange's rules, and the system's channel itself
// (an abstract socket on Linux, a named pipe on Windows) under names of the
// tests' own, so that no running copy of the program is touched.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "service/instance.h"

using namespace std::chrono_literals;

namespace {

TEST(Instance, RequestIsTakenOnlyWhole) {
    const std::string request(nod::kShowPageRequest);
    struct Case {
        std::string bytes;
        nod::RequestSoFar want;
    } cases[] = {
        {request, nod::RequestSoFar::whole},
        {"", nod::RequestSoFar::partial},
        {request.substr(0, 10), nod::RequestSoFar::partial},
        {request.substr(0, request.size() - 1), nod::RequestSoFar::partial},
        {request + "x", nod::RequestSoFar::refused},
        {request + request, nod::RequestSoFar::refused},
        {"GET / HTTP/1.1\r\n", nod::RequestSoFar::refused},
        {std::string("tavrin\0", 7), nod::RequestSoFar::refused},
        {"TAVRIN-NODRELLA MOSTRAR-PAGINA\n", nod::RequestSoFar::refused},
    };
    for (const auto& c : cases) EXPECT_EQ(nod::requestSoFar(c.bytes), c.want) << c.bytes;
}

TEST(Instance, ReplyIsTakenOnlyAsTheLocalPage) {
    struct Case {
        const char* reply;
        const char* url;
    } cases[] = {
        {"http://127.0.0.1:51234/\n", "http://127.0.0.1:51234/"},
        {"http://127.0.0.1:1/\n", "http://127.0.0.1:1/"},
        {"http://127.0.0.1:65535/\n", "http://127.0.0.1:65535/"},
        {"http://127.0.0.1:65536/\n", ""},
        {"http://127.0.0.1:0/\n", ""},
        {"http://127.0.0.1:08080/\n", ""},
        {"http://127.0.0.1:/\n", ""},
        {"http://127.0.0.1:123456/\n", ""},
        {"http://127.0.0.1:80a/\n", ""},
        {"http://127.0.0.1:51234/", ""},
        {"http://127.0.0.1:51234/\r\n", ""},
        {"http://127.0.0.1:51234/x\n", ""},
        {"http://127.0.0.2:51234/\n", ""},
        {"https://127.0.0.1:51234/\n", ""},
        {"http://evil.example:80/\n", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(nod::urlOfReply(c.reply), c.url) << c.reply;
}

// Reads that hand out the given chunks in turn, then `last` (0 for the
// connection's end, -1 for a failure or time up).
nod::ReadSome chunks(std::vector<std::string> parts, long last) {
    auto next = std::make_shared<std::size_t>(0);
    return [parts = std::move(parts), last, next](std::string& into) -> long {
        if (*next == parts.size()) return last;
        const auto& part = parts[(*next)++];
        into += part;
        return static_cast<long>(part.size());
    };
}

TEST(Instance, TheHolderReadsTheRequestInAnyPiecesAndNothingElse) {
    const std::string request(nod::kShowPageRequest);
    struct Case {
        std::vector<std::string> parts;
        long last;
        bool whole;
    } cases[] = {
        {{request}, -1, true},
        {{request.substr(0, 3), request.substr(3)}, -1, true},
        {{"t", "a", "v", request.substr(3)}, -1, true},
        {{request.substr(0, 5)}, 0, false},   // the peer went
        {{request.substr(0, 5)}, -1, false},  // time is up
        {{"x"}, -1, false},                   // refused at its first byte
        {{request + "x"}, -1, false},         // more than the request
        {{request.substr(0, 5), "GET /"}, -1, false},
    };
    for (const auto& c : cases) EXPECT_EQ(nod::readShowPageRequest(chunks(c.parts, c.last)), c.whole) << c.parts[0];
}

TEST(Instance, TheAskerReadsTheReplyToItsLineFeed) {
    struct Case {
        nod::Sent sent;
        std::vector<std::string> parts;
        long last;
        nod::Asked::Kind kind;
        std::string reply;
    } cases[] = {
        {nod::Sent::all, {"http://127.0.0.1:5000/\n"}, -1, nod::Asked::answered, "http://127.0.0.1:5000/\n"},
        {nod::Sent::all, {"http://127.0.0.1:5", "000/\n"}, -1, nod::Asked::answered, "http://127.0.0.1:5000/\n"},
        {nod::Sent::all, {"abc"}, 0, nod::Asked::answered, "abc"},  // ended without a line feed
        {nod::Sent::all, {}, 0, nod::Asked::absent, ""},            // closed without a word
        {nod::Sent::closed, {"x\n"}, -1, nod::Asked::absent, ""},   // closed before the request went
        {nod::Sent::failed, {"x\n"}, -1, nod::Asked::unanswered, ""},
        {nod::Sent::all, {"http://127.0.0.1:5"}, -1, nod::Asked::unanswered, ""},  // time up
        {nod::Sent::all, {std::string(nod::kMaxHandOverReply + 1, 'x')}, 0, nod::Asked::unanswered, ""},
    };
    for (const auto& c : cases) {
        auto asked = nod::exchangeWithHolder([&] { return c.sent; }, chunks(c.parts, c.last));
        EXPECT_EQ(asked.kind, c.kind) << (c.parts.empty() ? "" : c.parts[0]);
        EXPECT_EQ(asked.reply, c.reply);
    }
}

TEST(Instance, TheUsersChannelNameIsTheProgramsOwn) {
    auto name = nod::instanceChannelName();
    EXPECT_EQ(name.rfind("tavrin-nodrella-", 0), 0u) << name;
    EXPECT_GT(name.size(), 16u);
    EXPECT_EQ(name, nod::instanceChannelName());
}

// A channel name of this test's alone.
std::string testName() {
    static std::random_device rd;
    return "tavrin-nodrella-test-" + std::to_string(rd()) + "-" + std::to_string(rd());
}

// A claimed channel answered on a thread until the fixture ends; `shown`
// counts the requests it took.
struct Holder {
    std::string name = testName();
    nod::File channel;
    nod::Ctx ctx = nod::Context::withCancel(nod::Context::background());
    std::atomic<int> shown{0};
    std::string reply = "http://127.0.0.1:40404/\n";
    std::thread answering;

    bool claim() { return nod::claimChannel(name, channel) == nod::Claimed::claimed; }
    void answer() {
        answering = std::thread([this] { nod::answerChannel(ctx, channel, reply, [this] { ++shown; }); });
    }
    // `shown` once it reaches n, or as it stands after 2 s: the holder counts
    // a request once its reply has gone out.
    int shownSoon(int n) const {
        for (int i = 0; i < 200 && shown < n; ++i) std::this_thread::sleep_for(10ms);
        return shown;
    }
    void end() {
        ctx->cancel();
        if (answering.joinable()) answering.join();
        channel.close();
    }
    ~Holder() { end(); }
};

nod::Asked ask(const std::string& name, std::string_view bytes, std::chrono::milliseconds wait = 3s) {
    return nod::askHolder(name, bytes, nod::Clock::now() + wait);
}

TEST(InstanceChannel, ClaimedOnceAnsweredAndFreedWithItsHolder) {
    Holder h;
    EXPECT_EQ(ask(h.name, nod::kShowPageRequest).kind, nod::Asked::absent);
    ASSERT_TRUE(h.claim());
    nod::File second;
    EXPECT_EQ(nod::claimChannel(h.name, second), nod::Claimed::taken);
    EXPECT_FALSE(second.valid());
    h.answer();
    for (int i = 1; i <= 3; ++i) {
        auto asked = ask(h.name, nod::kShowPageRequest);
        EXPECT_EQ(asked.kind, nod::Asked::answered);
        EXPECT_EQ(asked.reply, h.reply);
        EXPECT_EQ(h.shownSoon(i), i);
    }
    h.end();
    EXPECT_EQ(ask(h.name, nod::kShowPageRequest).kind, nod::Asked::absent);
    EXPECT_EQ(nod::claimChannel(h.name, second), nod::Claimed::claimed);
}

TEST(InstanceChannel, AnythingButTheRequestIsRefusedAndChangesNothing) {
    Holder h;
    ASSERT_TRUE(h.claim());
    h.answer();
    const std::string request(nod::kShowPageRequest);
    const std::
        string
            garbage
                [] =
                    {
                        "GET / HTTP/1.1\r\nHost: x\r\n\r\n",
                        request + "http://127.0.0.1:1/\n",
                        std::string(4096, 'x'),
                        std::string("\0\0\0\0", 4),
                        request.substr(0, request.size() - 1),  // never finished: closed after the request wait
                    };
    for (const auto& bytes : garbage) {
        auto t0 = nod::Clock::now();
        auto asked = ask(h.name, bytes);
        EXPECT_EQ(asked.kind, nod::Asked::absent) << bytes.substr(0, 40);  // closed without a word
        EXPECT_EQ(asked.reply, "");
        EXPECT_LT(nod::Clock::now() - t0, nod::kRequestWait + 1500ms);
    }
    EXPECT_EQ(h.shown, 0);
    auto asked = ask(h.name, nod::kShowPageRequest);
    EXPECT_EQ(asked.reply, h.reply);
    EXPECT_EQ(h.shownSoon(1), 1);
}

TEST(InstanceChannel, AnAskerBehindAnIdlePeerIsAnsweredAfterIt) {
    // The holder takes one peer at a time: one that says nothing holds it
    // for the request wait, and the next waits its turn (Windows: a busy
    // pipe, waited for with WaitNamedPipe; Linux: the listen queue).
    Holder h;
    ASSERT_TRUE(h.claim());
    h.answer();
    nod::Asked idle;
    std::thread first([&] { idle = ask(h.name, ""); });
    std::this_thread::sleep_for(200ms);
    auto t0 = nod::Clock::now();
    auto asked = ask(h.name, nod::kShowPageRequest);
    auto took = nod::Clock::now() - t0;
    first.join();
    EXPECT_EQ(idle.kind, nod::Asked::absent);
    EXPECT_EQ(asked.kind, nod::Asked::answered);
    EXPECT_EQ(asked.reply, h.reply);
    EXPECT_GE(took, nod::kRequestWait - 300ms);
    EXPECT_EQ(h.shownSoon(1), 1);
}

TEST(InstanceChannel, AnAskerThatGaveUpIsNotShownThePage) {
    // The holder is held by a peer that says nothing; an asker behind it
    // gives up before the holder reaches it, and serves on its own. The
    // holder, reaching its request, finds it gone: no page for it.
    Holder h;
    ASSERT_TRUE(h.claim());
    h.answer();
    std::thread first([&] { ask(h.name, ""); });
    std::this_thread::sleep_for(200ms);
    auto asked = ask(h.name, nod::kShowPageRequest, 300ms);
    EXPECT_EQ(asked.kind, nod::Asked::unanswered);
    first.join();
    std::this_thread::sleep_for(500ms);  // the holder has been through the queue
    EXPECT_EQ(h.shown, 0);
    EXPECT_EQ(ask(h.name, nod::kShowPageRequest).reply, h.reply);
    EXPECT_EQ(h.shownSoon(1), 1);
}

TEST(InstanceChannel, ACopyThatHasBegunToEndAnswersNoWaitingRequest) {
    // A request already waiting when the copy begins to end (its context
    // cancelled) may still be read, but it is never answered: the asker
    // serves on its own rather than being sent to a copy that is going.
    Holder h;
    ASSERT_TRUE(h.claim());
    nod::Asked asked;
    std::thread asker([&] { asked = ask(h.name, nod::kShowPageRequest, 3s); });
    std::this_thread::sleep_for(300ms);  // connected, its request sent
    h.ctx->cancel();
    nod::answerChannel(h.ctx, h.channel, h.reply, [&] { ++h.shown; });
    h.channel.close();
    asker.join();
    EXPECT_EQ(h.shown, 0);
    EXPECT_NE(asked.kind, nod::Asked::answered);
    EXPECT_EQ(asked.reply, "");
}

TEST(InstanceChannel, ASilentHolderIsLeftAtTheDeadline) {
    Holder h;
    ASSERT_TRUE(h.claim());  // claimed, never answered
    auto t0 = nod::Clock::now();
    auto asked = ask(h.name, nod::kShowPageRequest, 400ms);
    auto took = nod::Clock::now() - t0;
    EXPECT_EQ(asked.kind, nod::Asked::unanswered);
    EXPECT_GE(took, 390ms);
    EXPECT_LT(took, 1500ms);
}

TEST(InstanceStart, ClaimsHandsOverOrServesAlone) {
    {  // Nobody holds the name: claimed.
        Holder free;
        auto start = nod::claimOrHandOver(free.name);
        EXPECT_TRUE(start.channel.valid());
        EXPECT_EQ(start.holderUrl, "");
    }
    {  // A holder that answers: its page.
        Holder h;
        ASSERT_TRUE(h.claim());
        h.answer();
        auto start = nod::claimOrHandOver(h.name);
        EXPECT_FALSE(start.channel.valid());
        EXPECT_EQ(start.holderUrl, "http://127.0.0.1:40404/");
        EXPECT_EQ(h.shownSoon(1), 1);
    }
    {  // A holder whose answer is not a local page: served alone.
        Holder h;
        h.reply = "http://evil.example/\n";
        ASSERT_TRUE(h.claim());
        h.answer();
        auto start = nod::claimOrHandOver(h.name);
        EXPECT_FALSE(start.channel.valid());
        EXPECT_EQ(start.holderUrl, "");
    }
    {  // A holder that ends without a word: the name it leaves is claimed.
        Holder h;
        ASSERT_TRUE(h.claim());
        std::thread ending([&] {
            std::this_thread::sleep_for(300ms);
            h.channel.close();
        });
        auto start = nod::claimOrHandOver(h.name);
        ending.join();
        EXPECT_TRUE(start.channel.valid());
        EXPECT_EQ(start.holderUrl, "");
    }
    {  // A holder that never answers: served alone once the wait (2 s by
        // default) is over.
        Holder h;
        ASSERT_TRUE(h.claim());
        auto t0 = nod::Clock::now();
        auto start = nod::claimOrHandOver(h.name);
        auto took = nod::Clock::now() - t0;
        EXPECT_FALSE(start.channel.valid());
        EXPECT_EQ(start.holderUrl, "");
        EXPECT_GE(took, 1990ms);
        EXPECT_LT(took, 2700ms);
    }
    {  // A holder that never answers: served alone once the wait is over.
        Holder h;
        ASSERT_TRUE(h.claim());
        auto t0 = nod::Clock::now();
        auto start = nod::claimOrHandOver(h.name, 500ms);
        auto took = nod::Clock::now() - t0;
        EXPECT_FALSE(start.channel.valid());
        EXPECT_EQ(start.holderUrl, "");
        EXPECT_GE(took, 490ms);
        EXPECT_LT(took, 1500ms);
    }
}

TEST(InstanceStart, OfTwoAtOnceOneClaimsAndTheOtherHandsOver) {
    const std::string name = testName();
    nod::InstanceStart starts[2];
    std::atomic<int> shown{0};
    std::thread answering;
    auto ctx = nod::Context::withCancel(nod::Context::background());
    auto run = [&](int i) {
        starts[i] = nod::claimOrHandOver(name);
        // The claimer answers as the program does once it serves.
        if (starts[i].channel.valid())
            answering = std::thread(
                [&, i] { nod::answerChannel(ctx, starts[i].channel, "http://127.0.0.1:5000/\n", [&] { ++shown; }); });
    };
    std::thread a(run, 0), b(run, 1);
    a.join();
    b.join();
    ctx->cancel();
    if (answering.joinable()) answering.join();
    EXPECT_NE(starts[0].channel.valid(), starts[1].channel.valid());
    EXPECT_EQ(starts[0].holderUrl + starts[1].holderUrl, "http://127.0.0.1:5000/");
    EXPECT_EQ(shown, 1);
}

TEST(InstanceStart, HandOversStopBeforeTheCopyEnds) {
    const std::string name = testName();
    auto start = nod::claimOrHandOver(name);
    ASSERT_TRUE(start.channel.valid());
    std::atomic<int> shown{0};
    nod::HandOvers handOvers;
    handOvers.start(std::move(start.channel), "http://127.0.0.1:5000/", [&] { ++shown; });
    EXPECT_EQ(nod::claimOrHandOver(name).holderUrl, "http://127.0.0.1:5000/");
    for (int i = 0; i < 200 && shown < 1; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(shown, 1);
    // A peer whose request is under way when the copy begins to end: cut
    // off at once, unanswered.
    nod::Asked cut;
    std::thread under([&] { cut = ask(name, nod::kShowPageRequest.substr(0, 8)); });
    std::this_thread::sleep_for(200ms);
    // Two exit requests at once each stop it.
    auto t0 = nod::Clock::now();
    std::thread other([&] { handOvers.stop(); });
    handOvers.stop();
    other.join();
    EXPECT_LT(nod::Clock::now() - t0, nod::kRequestWait / 2);
    under.join();
    EXPECT_EQ(cut.reply, "");
    // The name is free at once: the next start claims it and serves.
    auto later = nod::claimOrHandOver(name, 500ms);
    EXPECT_TRUE(later.channel.valid());
    EXPECT_EQ(later.holderUrl, "");
    EXPECT_EQ(shown, 1);
}

}  // namespace
