// The error value of fallible operations: empty on success, else a Spanish
// message. A step that passes an error on puts its own words in front.
#pragma once

#include <string>
#include <utility>

namespace nod {

class Error {
public:
    Error() = default;
    static Error make(std::string message) { return Error(std::move(message)); }

    explicit operator bool() const { return failed_; }
    const std::string& message() const { return message_; }
    // "prefix" followed by this error's message.
    Error wrap(const std::string& prefix) const { return Error(prefix + message_); }

private:
    explicit Error(std::string m) : failed_(true), message_(std::move(m)) {}
    bool failed_ = false;
    std::string message_;
};

}  // namespace nod
