// Blocking waits that a context can end: waits on system handles
// (`File`, file.h) and a wake-up that the context's cancellation fires
// (`Wake`). Child processes, the TCP probe and the page-connection watcher
// all wait through these.
#pragma once

#include <cstdint>
#include <utility>

#include "base/context.h"
#include "base/file.h"

namespace nod {

// What a wait waits for, and what `h` is.
enum class Ready {
    read,        // POSIX: a descriptor with data to read or at its end;
                 // Windows: a waitable object (an event, a process) signalled
    write,       // a socket whose connect has ended (POSIX: then read its
                 // SO_ERROR; Windows: ready only when it succeeded)
    peerClosed,  // a connected socket whose peer has closed its side
};

enum class Waited {
    ready,     // `h` is ready
    woken,     // the context was cancelled, or fire() was called
    timedOut,  // the context's deadline or the wait's own limit passed
    failed,    // the wait itself failed
};

// A wake-up tied to a context: cancelling the context, or calling fire(),
// ends the wait in progress and every later one at once.
class Wake {
public:
    explicit Wake(Ctx ctx);
    ~Wake();
    Wake(const Wake&) = delete;
    Wake& operator=(const Wake&) = delete;

    // False when the system object could not be made; waits then fail.
    bool ok() const { return event_.valid(); }
    void fire();
    // Waits for `h`, at most until `until` and the context's deadline.
    Waited wait(NativeHandle h, Ready what, Clock::time_point until = Clock::time_point::max());

private:
    Ctx ctx_;
    File event_;
    Context::Hook hook_;  // released before the event closes
};

}  // namespace nod
