// The HTTPS client's pool of idle connections, which outlives a speed test.
// The idle connections live in the current share (curl_share.h). libcurl
// closes a connection idle for longer than the limit only when a later
// request looks for one, so a watcher closes them on time: once the limit
// has passed since the last transfer ended, with none in flight, it drops
// the share, and with it every idle connection (all are idle that long by
// then), and the multi handles kept for the next transfers.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base/context.h"
#include "speed/curl_share.h"

namespace nod {

class ConnectionPool {
public:
    explicit ConnectionPool(Clock::duration idleLimit);
    ~ConnectionPool();
    ConnectionPool(const ConnectionPool&) = delete;
    ConnectionPool& operator=(const ConnectionPool&) = delete;

    // A transfer begins: the share to make it in.
    std::shared_ptr<CurlShare> begin();
    // A transfer has ended.
    void end();

    // A multi handle to drive a transfer with: one an earlier transfer
    // gave back, or a new one (nullptr when libcurl cannot make it). Making
    // one costs libcurl a socket pair and an easy handle of its own, and
    // destroying it closes them: about 70 us a request, on every request's
    // clock.
    CURLM* takeMulti();
    // A transfer's multi handle, its easy handle removed: kept for the next
    // transfer, up to a few, while the idle connections are. (Its socket
    // pair, which libcurl makes without close-on-exec, reaches no child: a
    // child gets its standard streams alone, base/spawn_posix.h and
    // process_win.cpp.)
    void giveMulti(CURLM* multi);

    // How often a transfer loop waited out its whole cap with nothing to
    // do once an answer had begun to arrive (http_client.h: capWaits).
    std::atomic<long> capWaits{0};

private:
    void watch();

    std::mutex mu_;
    std::condition_variable cv_;
    std::shared_ptr<CurlShare> share_;
    int inFlight_ = 0;
    Clock::time_point lastUse_;
    bool stopping_ = false;
    Clock::duration idle_;
    std::vector<CURLM*> multis_;
    std::thread watcher_;
};

}  // namespace nod
