// The route table of the program, in its order of registration.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/settings.h"
#include "service/api.h"
#include "service/router.h"

namespace nod {

// The page embedded at build time.
std::string_view uiHtml();

struct Jobs {
    Job audit;
    Job speed;
};

// `page` must outlive the router. `end` ends the process (the exit route).
Router buildRoutes(const Settings& settings, const std::string& token, const std::string& page,
                   Jobs jobs, std::function<void()> end);

// "http://127.0.0.1:PORT/".
std::string localUrl(const std::string& address, unsigned short port);
std::string bannerLine(const std::string& url);

}  // namespace nod
