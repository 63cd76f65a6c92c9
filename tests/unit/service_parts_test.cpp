/*
 * Tests the parts of the local web service that need no open socket: path cleaning, the session
 * token and its place in the page, reply bodies, start-up texts, and the choice of a connection to
 * close at the cap. A token is made first and then put into the page by preparePage, and sameToken
 * compares two of them. Values that differ between runs, such as tokens and log times, are checked
 * by their shape, the rest by exact results.
 */
#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <vector>

#include "base/log.h"
#include "base/random.h"
#include "service/guards.h"
#include "service/page.h"
#include "http_server/connections.h"
#include "service/app.h"
#include "service/browser.h"
#include "http_server/router.h"

namespace {

// A closing slash is kept, but a closing ".." leaves none: /a/b/../ gives /a/ and /a/b/.. gives
// /a. Going above the root stays at the root, and an empty path becomes "/".
TEST(Service, CleanPath) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"/", "/"},
        {"//", "/"},
        {"/api/audit", "/api/audit"},
        {"/api/audit/", "/api/audit/"},
        {"/api//audit", "/api/audit"},
        {"/./api", "/api"},
        {"/a/../b", "/b"},
        {"/../..", "/"},
        {"/a/b/..", "/a"},
        {"/a/b/../", "/a/"},
        {"/.", "/"},
        {"", "/"},
        {"/a/./", "/a/"},
    };
    for (const auto& c : cases) EXPECT_EQ(nod::cleanPath(c.in), c.out) << c.in;
}

TEST(Service, SessionTokenAndPage) {
    std::string a, b;
    // The result is true on failure and the token comes back through the argument, so the test
    // stops here if none could be made.
    ASSERT_FALSE(nod::makeSessionToken(a));
    ASSERT_FALSE(nod::makeSessionToken(b));
    // 48 hexadecimal digits are 24 bytes.
    EXPECT_TRUE(std::regex_match(a, std::regex("[0-9a-f]{48}")));
    EXPECT_NE(a, b);
    const unsigned char raw[] = {0x00, 0x0f, 0xa5, 0xff};
    EXPECT_EQ(nod::hexLower(raw, 4), "000fa5ff");

    auto asset = nod::uiHtml();
    std::size_t count = 0;
    for (auto i = asset.find("__SESSION_TOKEN__"); i != std::string_view::npos;
         i = asset.find("__SESSION_TOKEN__", i + 1))
        ++count;
    EXPECT_EQ(count, 1u);
    auto page = nod::preparePage(asset, a);
    // The placeholder has 17 characters and the token 48, so a single replacement adds 31.
    EXPECT_EQ(page.size(), asset.size() + 31);
    EXPECT_EQ(page.find("__SESSION_TOKEN__"), std::string::npos);
    EXPECT_NE(page.find(a), std::string::npos);
    // Every occurrence, left to right, without overlap.
    EXPECT_EQ(nod::preparePage("x__SESSION_TOKEN____SESSION_TOKEN__y__SESSION_TOKEN", "T"), "xTTy__SESSION_TOKEN");
}

TEST(Service, ARepliesBodyTravelsWithIt) {
    // Short bodies live inside the string itself: a copy or a move must
    // carry the bytes, never point into the reply it came from.
    auto copied = [] {
        nod::Response original;
        original.write("corto");
        return nod::Response(original);  // the original is gone after this
    }();
    EXPECT_EQ(copied.body(), "corto");
    nod::Response source;
    source.write("breve");
    nod::Response moved(std::move(source));
    // Writing to the source after the move would show up in moved if its body still pointed into
    // the source. The write to moved below does the same for the assignment.
    source.write("otro texto");
    EXPECT_EQ(moved.body(), "breve");
    nod::Response assigned;
    assigned = moved;
    moved.write("cambiado");
    EXPECT_EQ(assigned.body(), "breve");
    // A fixed text stays a view of that text.
    static constexpr std::string_view kFixed = "fijo";
    nod::Response fixed;
    fixed.writeStatic(kFixed);
    nod::Response fixedCopy(fixed);
    // Compares addresses, not text: a copied reply must still point at the fixed characters and
    // not at a duplicate.
    EXPECT_EQ(fixedCopy.body().data(), kFixed.data());
}

TEST(Service, TokenComparison) {
    EXPECT_TRUE(nod::sameToken("abc", "abc"));
    EXPECT_FALSE(nod::sameToken("abc", "abd"));
    // A shared beginning is not enough; the lengths must match too.
    EXPECT_FALSE(nod::sameToken("abc", "ab"));
    EXPECT_FALSE(nod::sameToken("", "a"));
}

TEST(Service, BannerBrowserAndLogForms) {
    auto url = nod::localUrl("127.0.0.1", 51234);
    EXPECT_EQ(url, "http://127.0.0.1:51234/");
    EXPECT_EQ(nod::bannerLine(url), "Tavrin Nodrella 1.0.0 - Interfaz local: http://127.0.0.1:51234/\n");
    // The log line carries the current time, so only its form can be checked.
    EXPECT_TRUE(std::regex_match(nod::logLine(std::time(nullptr), "Abre manualmente: x"),
                                 std::regex(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} Abre manualmente: x)")));
}

// Which connection gives way at the cap: never one running a job nor one
// already shut down; of the others, the one longest in its state.
TEST(Service, TheConnectionThatGivesWayAtTheCap) {
    using S = nod::ConnectionState;
    const nod::Clock::time_point t0{};
    // The number is the moment the state was entered, so a smaller one means a longer time in it.
    auto at = [&](int ms, S state, bool evicted = false) {
        return nod::ConnectionStatus{state, t0 + std::chrono::milliseconds(ms), evicted};
    };
    struct Case {
        const char* name;
        std::vector<nod::ConnectionStatus> open;
        // An index into open. For the older job that stays, the job at 1 is passed over and 30 is
        // earlier than 40, which gives 2. On a tie the lower index wins.
        std::optional<std::size_t> gives;
    } cases[] = {
        {"none open", {}, std::nullopt},
        {"waiting for a head", {at(5, S::waitingHead)}, 0},
        {"handling", {at(5, S::handling)}, 0},
        {"writing to a client that does not read", {at(5, S::writing)}, 0},
        {"running a job", {at(5, S::runningJob)}, std::nullopt},
        {"only jobs, however old", {at(1, S::runningJob), at(2, S::runningJob)}, std::nullopt},
        {"the longest waiting", {at(30, S::waitingHead), at(10, S::waitingHead), at(20, S::waitingHead)}, 1},
        {"longest in any state", {at(30, S::waitingHead), at(20, S::writing), at(25, S::handling)}, 1},
        {"an older job stays", {at(1, S::runningJob), at(40, S::waitingHead), at(30, S::writing)}, 2},
        {"one shut down already is not chosen twice",
         {at(10, S::waitingHead, true), at(20, S::waitingHead), at(30, S::writing)},
         1},
        {"the first of equals", {at(10, S::writing), at(10, S::waitingHead)}, 0},
        {"every one shut down already", {at(10, S::waitingHead, true)}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(nod::connectionToGiveWay(c.open), c.gives) << c.name;
}

}  // namespace
