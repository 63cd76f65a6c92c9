// Where a redirect of the HTTPS client leads: a pure judgement of the hop's
// URL, the Location it answered and the number of redirects followed
// before it. Only https targets without a user part are followed, so that
// every peer has its certificate and name checked and no credentials go
// out; the cause of a refusal is one of the client's own (client_failure.h).
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace nod {

struct RedirectTarget {
    std::string url;  // the next hop's URL, when `err` is empty
    Error err;
};

// `location` resolved against `current`; `followed`: the redirects followed
// before this one, of at most `maxRedirects` in a row.
RedirectTarget redirectTarget(std::string_view current, std::string_view location, long followed, long maxRedirects);

}  // namespace nod
