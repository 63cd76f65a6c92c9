/*
 * Ends the program on request: `begin`, when set, runs before the reply is written, and `end`
 * follows on a detached thread that owns its copy, since the handler returns before the delay is
 * over.
 */
#include "service/exit_route.h"

#include <system_error>
#include <thread>

namespace nod {

Handler exitHandler(std::chrono::milliseconds delay, Ending ending) {
    return [delay, ending = std::move(ending)](Response& res, const Request&) {
        if (ending.begin) ending.begin();
        replyStatic(res, 200, "application/json", R"({"ok":true})");
        try {
            std::thread([delay, end = ending.end] {
                std::this_thread::sleep_for(delay);
                end();
            }).detach();
        } catch (const std::system_error&) {
            // Asked to end, the program ends, reply or not.
            ending.end();
        }
    };
}

}  // namespace nod
