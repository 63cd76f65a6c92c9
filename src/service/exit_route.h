// The exit route: the page's close button ends the program.
#pragma once

#include <chrono>
#include <functional>

#include "http_server/http.h"

namespace nod {

// How the program ends: `begin` runs first and at once (the copy stops
// answering later starts), `end` ends the process.
struct Ending {
    std::function<void()> begin;
    std::function<void()> end;
};

// Runs `ending.begin`, replies {"ok":true}, then calls `ending.end` from a
// task of its own after `delay`; at once when no task can be started.
Handler exitHandler(std::chrono::milliseconds delay, Ending ending);

}  // namespace nod
