/*
 * Decides whether this start serves the page or hands over to a running copy, and holds the rules
 * of that exchange. claimOrHandOver claims the channel or asks its holder, whose reply urlOfReply
 * checks; on the holder's side, HandOvers runs answerChannel on a thread that stop cancels and
 * joins. Reads and sends come in as callbacks, which keeps the exchange rules apart from the
 * platform's channel.
 */
#include "service/instance.h"

#include <system_error>

#include "service/app.h"

namespace nod {

RequestSoFar requestSoFar(std::string_view bytes) {
    if (bytes == kShowPageRequest) return RequestSoFar::whole;
    // No bytes at all count as a partial request, which is what makes readShowPageRequest do its
    // first read.
    if (bytes.size() < kShowPageRequest.size() && kShowPageRequest.substr(0, bytes.size()) == bytes)
        return RequestSoFar::partial;
    return RequestSoFar::refused;
}

std::string urlOfReply(std::string_view reply) {
    // Only what a holder writes: the local URL of its page, a line feed.
    constexpr std::string_view head = "http://127.0.0.1:";
    if (reply.substr(0, head.size()) != head) return {};
    unsigned long port = 0;
    // Stops once port exceeds 65535, so a long run of digits cannot overflow it.
    for (std::size_t i = head.size(); i < reply.size() && reply[i] >= '0' && reply[i] <= '9' && port <= 65535; ++i)
        port = port * 10 + static_cast<unsigned long>(reply[i] - '0');
    if (port == 0 || port > 65535) return {};
    std::string url = localUrl("127.0.0.1", static_cast<unsigned short>(port));
    // Rebuilding the URL and comparing the whole reply rejects what the digit loop lets through:
    // port "080" parses as 80, but the rebuilt text has "80" and differs, as does one with
    // trailing bytes.
    return reply == url + "\n" ? url : std::string();
}

bool readShowPageRequest(const ReadSome& read) {
    std::string request;
    for (;;) {
        auto state = requestSoFar(request);
        if (state == RequestSoFar::whole) return true;
        if (state == RequestSoFar::refused || read(request) <= 0) return false;
    }
}

Asked exchangeWithHolder(const std::function<Sent()>& send, const ReadSome& read) {
    switch (send()) {
        case Sent::all: break;
        case Sent::closed: return {Asked::absent, {}};  // refused, or ending
        case Sent::failed: return {};
    }
    Asked asked{Asked::answered, {}};
    for (;;) {
        long n = read(asked.reply);
        if (n < 0 || asked.reply.size() > kMaxHandOverReply) return {};
        // Closed without a word: the holder is ending.
        if (n == 0 && asked.reply.empty()) return {Asked::absent, {}};
        if (n == 0 || asked.reply.find('\n') != std::string::npos) return asked;
    }
}

InstanceStart claimOrHandOver(const std::string& name, std::chrono::milliseconds wait) {
    const auto deadline = Clock::now() + wait;
    // A holder that ends between our claim and our question leaves the name
    // free: claim again, a few times at most.
    for (int attempt = 0; attempt < 5; ++attempt) {
        InstanceStart start;
        switch (claimChannel(name, start.channel)) {
            case Claimed::claimed: return start;
            case Claimed::failed: return {};
            case Claimed::taken: break;
        }
        Asked asked = askHolder(name, kShowPageRequest, deadline);
        if (asked.kind == Asked::answered) {
            // An invalid reply leaves holderUrl empty, and with no channel either the caller
            // serves alone.
            start.holderUrl = urlOfReply(asked.reply);
            return start;
        }
        if (asked.kind == Asked::unanswered || Clock::now() >= deadline) return {};
    }
    return {};
}

void HandOvers::start(File channel, const std::string& url, std::function<void()> show) {
    // Ends an earlier thread first, since assigning to a joinable thread_ would terminate the
    // program; it comes before the lock because stop takes mu_ itself.
    stop();
    std::lock_guard lk(mu_);
    ctx_ = Context::withCancel(Context::background());
    try {
        thread_ = std::thread([ctx = ctx_, channel = std::move(channel), reply = url + "\n", show = std::move(show)] {
            answerChannel(ctx, channel, reply, show);
        });
    } catch (const std::system_error&) {
    }
}

void HandOvers::stop() {
    // Held through the join, so a second caller also returns only after the thread has ended.
    std::lock_guard lk(mu_);
    if (ctx_) ctx_->cancel();
    if (thread_.joinable()) thread_.join();
}

}  // namespace nod
