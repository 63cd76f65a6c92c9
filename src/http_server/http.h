// The request handler shape of the local service, independent of the HTTP
// library underneath.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"

namespace nod {

struct Request {
    std::string method;
    std::string path;   // as sent, without the query
    std::string query;  // after "?", without it
    // The authority of an absolute-form target ("GET http://host:port/ ..."),
    // which stands for the Host header; nothing for the usual origin form.
    std::optional<std::string> authority;
    std::vector<std::pair<std::string, std::string>> headers;  // in the order sent
    // The declared Content-Length, when the request has one.
    std::optional<std::uint64_t> contentLength;
    // A body whose length is not declared (a chunked one).
    bool undeclaredBody = false;
    // Fires when the server stops, and (see keepAndWatchForJob) when the client
    // closes its connection.
    Ctx ctx;
    // Called by a handler once it has admitted a diagnostic job: the
    // connection is kept (it no longer gives way to new ones at the cap),
    // and `ctx` now also fires when the client closes its connection, which
    // cancels the job. Set by the server, empty elsewhere.
    std::function<void()> keepAndWatchForJob;

    // First value of the header, or empty text when it is missing.
    std::string_view header(std::string_view name) const;
};

class Response {
public:
    int status = 200;

    // Sets a header, replacing every earlier value; the order of first
    // setting is kept on the wire.
    void set(std::string_view name, std::string_view value);
    const std::vector<std::pair<std::string, std::string>>& headers() const { return headers_; }

    // The body: owned text, or a view of text that outlives every reply
    // (the page, fixed texts). A copy or a move of the reply carries its
    // own bytes.
    void write(std::string body) {
        owned_ = std::move(body);
        static_ = {};
        isStatic_ = false;
    }
    void writeStatic(std::string_view body) {
        owned_.clear();
        static_ = body;
        isStatic_ = true;
    }
    std::string_view body() const { return isStatic_ ? static_ : std::string_view(owned_); }

    // Asks the server to close the connection without any reply.
    void abandon() { abandoned_ = true; }
    bool abandoned() const { return abandoned_; }

private:
    std::vector<std::pair<std::string, std::string>> headers_;
    std::string owned_;
    std::string_view static_;
    bool isStatic_ = false;
    bool abandoned_ = false;
};

using Handler = std::function<void(Response&, const Request&)>;

// A request target split into its path, its query and, for the absolute
// form ("http://host:port/path?query", any letter case of the scheme), its
// authority.
struct Target {
    std::string path, query;
    std::optional<std::string> authority;
};
Target parseTarget(std::string_view target);

// A reply with its status, its content type (replacing an earlier one) and
// its body; headers set before it stay.
void reply(Response& res, int status, std::string_view contentType, std::string body);
// The same with a body that outlives the reply (the page, fixed texts).
void replyStatic(Response& res, int status, std::string_view contentType, std::string_view body);

// The plain-text error reply of every refusal and failure.
void httpError(Response& res, std::string_view message, int status);

}  // namespace nod
