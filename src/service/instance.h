// One copy per user. The copy that starts first claims a channel of the
// operating system named for its user and answers on it; a later start of
// the same user finds the name taken, asks the holder to show its page
// again and ends, printing the holder's address. The rules of the exchange
// and the start's decision are in instance.cpp; the channel itself is an
// abstract Unix socket in instance_linux.cpp and a named pipe in
// instance_win.cpp.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <mutex>
#include <string_view>
#include <thread>

#include "base/context.h"
#include "base/file.h"

namespace nod {

// The one request the channel takes: "show the page".
inline constexpr std::string_view kShowPageRequest = "tavrin-nodrella mostrar-pagina\n";
// The longest reply a copy reads from the holder.
inline constexpr std::size_t kMaxHandOverReply = 64;
// How long the holder waits for a connected peer's request.
inline constexpr std::chrono::milliseconds kRequestWait{1000};
// How long a new copy waits for the holder's answer before serving alone.
inline constexpr std::chrono::milliseconds kHandOverWait{2000};

// ---- The rules ---------------------------------------------------------------

// Bytes read so far from a peer: the whole request, a beginning of it (read
// on), or anything else (refused, unanswered).
enum class RequestSoFar { whole, partial, refused };
RequestSoFar requestSoFar(std::string_view bytes);

// The holder's reply as the local URL of its page: exactly
// "http://127.0.0.1:PORT/" and a line feed, PORT from 1 to 65535 without
// leading zeros; empty for any other reply.
std::string urlOfReply(std::string_view reply);

// ---- One exchange on a connection, for the channel files ---------------------

// What asking the holder came to.
struct Asked {
    enum Kind {
        answered,    // `reply` holds the holder's reply
        absent,      // nobody holds the name (any more), or its holder
                     // closed without a word (it is ending)
        unanswered,  // no whole answer by the deadline, or a holder of
                     // another user, which is never spoken to
    } kind = unanswered;
    std::string reply;
};

// One read of a connection: appends what came to `into` and returns its
// size; 0 at the connection's end (closed or reset by the peer), -1 on
// failure or when the read's time is up.
using ReadSome = std::function<long(std::string& into)>;
// How sending ended: all sent, the peer closed first, or failed (or late).
enum class Sent { all, closed, failed };

// The holder's side: true when the whole request came, before anything
// else and before the reads' time was up.
bool readShowPageRequest(const ReadSome& read);

// The asking side, once connected to a holder of its own user: sends the
// request, then reads the reply up to its first line feed or its end.
Asked exchangeWithHolder(const std::function<Sent()>& send, const ReadSome& read);

// ---- The channel (instance_linux.cpp, instance_win.cpp) ----------------------

// The channel's name for the user this process runs as (and, on Windows,
// for its session).
std::string instanceChannelName();

enum class Claimed {
    claimed,  // `out` holds the channel
    taken,    // another process holds the name
    failed,   // the system refused for another reason
};
Claimed claimChannel(const std::string& name, File& out);

// Sends the request to the holder of `name` and reads its reply up to its
// first line feed or its end (at most kMaxHandOverReply bytes), all before
// `deadline`.
Asked askHolder(const std::string& name, std::string_view request, Clock::time_point deadline);

// Takes the channel's connections one at a time until the context is
// cancelled or the channel fails. A peer of another user is never
// answered; a peer's request is read for at most kRequestWait, and only the
// whole show-the-page request is answered, with `reply`. `answered` runs
// once the whole reply was sent: never for a peer that left first (it gave
// up waiting, and serves on its own), nor once the context is cancelled.
void answerChannel(const Ctx& ctx, const File& channel, std::string_view reply, const std::function<void()>& answered);

// ---- The start ---------------------------------------------------------------

struct InstanceStart {
    File channel;           // claimed: serve, and answer on it
    std::string holderUrl;  // not empty: the holder showed this page
    // Both empty: serve alone, without a channel.
};
// Claims `name`, or asks its holder to show its page, within `wait` in all.
InstanceStart claimOrHandOver(const std::string& name, std::chrono::milliseconds wait = kHandOverWait);

// The holder's answers, on a thread of their own, until the copy begins to
// end: each request is answered with the page's URL, and `show` runs once
// that whole reply was sent.
class HandOvers {
public:
    HandOvers() = default;
    ~HandOvers() { stop(); }
    HandOvers(const HandOvers&) = delete;
    HandOvers& operator=(const HandOvers&) = delete;

    // Starts answering on `channel`. When no thread can be started the
    // channel is closed: later starts then serve on their own.
    void start(File channel, const std::string& url, std::function<void()> show);
    // Stops answering, first thing when the copy begins to end: a reply
    // under way is cut off, and none is sent after it. Returns once the
    // channel is closed, its name free for a new start to claim. Any
    // thread may call it, any number of times (two exit requests at once).
    void stop();

private:
    std::mutex mu_;
    Ctx ctx_;
    std::thread thread_;
};

}  // namespace nod
