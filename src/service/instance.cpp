#include "service/instance.h"

#include <memory>
#include <system_error>
#include <thread>

namespace nod {

RequestSoFar requestSoFar(std::string_view bytes) {
    if (bytes == kShowPageRequest) return RequestSoFar::whole;
    if (bytes.size() < kShowPageRequest.size() && kShowPageRequest.substr(0, bytes.size()) == bytes)
        return RequestSoFar::partial;
    return RequestSoFar::refused;
}

std::string urlOfReply(std::string_view reply) {
    constexpr std::string_view head = "http://127.0.0.1:";
    constexpr std::string_view tail = "/\n";
    if (reply.size() <= head.size() + tail.size() || reply.substr(0, head.size()) != head ||
        reply.substr(reply.size() - tail.size()) != tail)
        return {};
    auto port = reply.substr(head.size(), reply.size() - head.size() - tail.size());
    if (port.size() > 5 || port[0] == '0') return {};
    unsigned long value = 0;
    for (char c : port) {
        if (c < '0' || c > '9') return {};
        value = value * 10 + static_cast<unsigned long>(c - '0');
    }
    if (value > 65535) return {};
    return std::string(reply.substr(0, reply.size() - 1));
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
            start.holderUrl = urlOfReply(asked.reply);
            return start;
        }
        if (asked.kind == Asked::unanswered || Clock::now() >= deadline) return {};
    }
    return {};
}

bool answerHandOvers(File channel, const std::string& url, std::function<void()> show) {
    auto held = std::make_shared<File>(std::move(channel));
    try {
        std::thread([held, reply = url + "\n", show = std::move(show)] {
            answerChannel(Context::background(), *held, [&] {
                show();
                return reply;
            });
        }).detach();
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

}  // namespace nod
