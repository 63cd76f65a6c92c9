/*
 * Builds the HTTP handlers for the local page and its API. preparePage puts the session token into
 * the page text, pageHandler serves that text at "/", and protect checks the token a request sends
 * back before control passes to the handler it wraps. runJob admits one job at a time per JobGate
 * and turns its result into JSON or an error, while exitHandler replies first and ends the program
 * later.
 */
#include "service/api.h"

#include <thread>

namespace nod {

std::string preparePage(std::string_view asset, std::string_view token) {
    static constexpr std::string_view placeholder = "__SESSION_TOKEN__";
    std::string out;
    out.reserve(asset.size() + 64);
    std::size_t i = 0;
    for (;;) {
        auto j = asset.find(placeholder, i);
        if (j == std::string_view::npos) break;
        out.append(asset.substr(i, j - i));
        out.append(token);
        // Continues after the 17-character placeholder in the asset, so an inserted token is never
        // searched itself. For "a__SESSION_TOKEN__b", j is 1, i becomes 18, and the tail "b" is
        // appended after the loop.
        i = j + placeholder.size();
    }
    out.append(asset.substr(i));
    return out;
}

namespace {
constexpr std::string_view kHtml = "text/html; charset=utf-8";
}  // namespace

Handler pageHandler(std::shared_ptr<const std::string> page) {
    return [page = std::move(page)](Response& res, const Request& req) {
        if (req.path != "/") {
            httpError(res, "404 page not found", 404);
            return;
        }
        res.set("Cache-Control", "no-store");
        res.set("Content-Type", kHtml);
        res.set("X-Frame-Options", "DENY");
        res.set("Content-Security-Policy",
                "default-src 'self'; style-src 'self' 'unsafe-inline'; script-src 'self' "
                "'unsafe-inline'; connect-src 'self'; img-src 'self' data:; frame-ancestors "
                "'none'");
        replyStatic(res, 200, kHtml, *page);
    };
}

bool sameToken(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    // Collects the differing bits of every pair instead of returning at the first mismatch: 'a' ^
    // 'c' is 2, and no later byte can clear that bit again.
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

Handler protect(std::string token, Handler next) {
    return [token = std::move(token), next = std::move(next)](Response& res, const Request& req) {
        // The method is checked before the token, so a GET with a wrong token gets 405, not 403.
        if (req.method != "POST") {
            httpError(res, "Metodo no permitido", 405);
            return;
        }
        if (!sameToken(req.header("X-Nodrella-Token"), token)) {
            httpError(res, "Sesion no autorizada", 403);
            return;
        }
        if (req.contentLength && *req.contentLength > 1024) {
            httpError(res, "Solicitud demasiado grande", 413);
            return;
        }
        res.set("Cache-Control", "no-store");
        next(res, req);
    };
}

Handler runJob(std::shared_ptr<JobGate> gate, Job job, std::chrono::milliseconds deadline) {
    return [gate = std::move(gate), job = std::move(job), deadline](Response& res, const Request& req) {
        {
            // The lock covers only the test and the setting of `busy`, not the job, so a second
            // request gets its 429 at once instead of waiting for the first job to finish.
            std::lock_guard lk(gate->mu);
            if (gate->busy) {
                httpError(res, "Hay un diagnostico en curso", 429);
                return;
            }
            gate->busy = true;
        }
        if (req.keepAndWatchForJob) req.keepAndWatchForJob();
        auto ctx = Context::withTimeout(req.ctx, deadline);
        // On every way out, also when the job throws: release the deadline,
        // then clear `busy`.
        struct Cleanup {
            Ctx& ctx;
            JobGate& gate;
            ~Cleanup() {
                ctx->cancel();
                std::lock_guard lk(gate.mu);
                gate.busy = false;
            }
        } cleanup{ctx, *gate};
        // The cleanup object was declared after ctx and so is destroyed before it; `busy` stays
        // set until the reply below has been made.
        JobResult out = job(ctx);
        if (out.err) {
            httpError(res, "No se pudo completar: " + out.err.message(), 502);
            return;
        }
        reply(res, 200, "application/json; charset=utf-8", encodeRecord(out.record));
    };
}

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
