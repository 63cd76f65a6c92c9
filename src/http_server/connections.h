// The connections the server is serving, in the manner of a connection
// manager: each is added when accepted and removed when its thread ends;
// at the cap one of them gives way to a new one; stopping shuts them all.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "base/context.h"

namespace nod {

// What a connection is doing, and so whether it may give way at the cap.
enum class ConnectionState {
    waitingHead,  // for a request head
    handling,     // its request's handler runs
    writing,      // a reply, to a client that may not read it
    runningJob,   // its request runs a diagnostic job: never evicted
};

// What the give-way rule sees of a connection.
struct ConnectionStatus {
    ConnectionState state = ConnectionState::waitingHead;
    Clock::time_point since = Clock::now();  // in this state since
    bool evicted = false;                    // shut down to make room already
};

// Which connection gives way to a new one at the cap: of those not evicted
// already and not running a job, the one longest in its state (the first
// of equals); none when there is no such connection.
std::optional<std::size_t> connectionToGiveWay(const std::vector<ConnectionStatus>& open);

// The socket of a connection (connection_socket.h, for the files that use
// the network library).
struct ConnectionSocket;

// A connection being served. Its socket is shut down by another thread to
// end a blocking read or write (stop, or eviction at the cap); its status
// is guarded by the set's lock.
struct Connection {
    explicit Connection(std::unique_ptr<ConnectionSocket> s);
    ~Connection();
    std::unique_ptr<ConnectionSocket> socket;
    std::thread thread;  // serves it; joined once it has been removed
    ConnectionStatus status;
};

class ConnectionSet {
public:
    explicit ConnectionSet(std::size_t cap) : cap_(cap) {}
    ~ConnectionSet();
    ConnectionSet(const ConnectionSet&) = delete;
    ConnectionSet& operator=(const ConnectionSet&) = delete;

    void add(const std::shared_ptr<Connection>& c);
    // Called by the connection's own thread as it ends. Out of the set
    // first, then closed: the set never touches a socket that is being
    // closed. Its thread is joined by the next makeRoom().
    void remove(const std::shared_ptr<Connection>& c);
    void setState(Connection& c, ConnectionState state);

    enum class Room { free, madeByEviction, none };
    // Room for one more connection: below the cap, or made by shutting down
    // the connection that connectionToGiveWay() chooses, or none when every
    // connection runs a job. The one shut down is waited for (its read or
    // write ends at once) and its thread joined, so that a flood of new
    // connections cannot pile up threads beyond the cap, not even threads
    // that are still ending; a second at most, then room is assumed. Called
    // by the accepting thread alone, before each new connection, and it
    // joins first the threads of every connection that ended.
    Room makeRoom();

    // Shuts every connection down and waits, up to `limit`, until all have
    // been removed.
    void stopAll(std::chrono::milliseconds limit);

private:
    void joinEnded();

    const std::size_t cap_;
    std::mutex mu_;
    std::condition_variable changed_;
    std::set<std::shared_ptr<Connection>> open_;
    std::vector<std::shared_ptr<Connection>> ended_;  // removed, their threads not yet joined
    bool stopping_ = false;
};

}  // namespace nod
