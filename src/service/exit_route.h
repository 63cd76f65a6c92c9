// The exit route: the page's close button ends the program.
#pragma once

#include <chrono>
#include <functional>

#include "http_server/http.h"

namespace nod {

// Replies {"ok":true}, then calls `end` from a task of its own after `delay`.
Handler exitHandler(std::chrono::milliseconds delay, std::function<void()> end);

}  // namespace nod
