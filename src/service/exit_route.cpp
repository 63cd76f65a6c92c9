#include "service/exit_route.h"

#include <thread>

namespace nod {

Handler exitHandler(std::chrono::milliseconds delay, std::function<void()> end) {
    return [delay, end = std::move(end)](Response& res, const Request&) {
        replyStatic(res, 200, "application/json", R"({"ok":true})");
        std::thread([delay, end] {
            std::this_thread::sleep_for(delay);
            end();
        }).detach();
    };
}

}  // namespace nod
