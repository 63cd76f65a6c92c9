// A point in time that a test helper waits until, and what is left of it.
#pragma once

#include <chrono>

namespace nodtest {

class Deadline {
public:
    explicit Deadline(std::chrono::milliseconds from) : until_(std::chrono::steady_clock::now() + from) {}
    // What is left, in whole milliseconds; zero or less once it has passed.
    std::chrono::milliseconds left() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(until_ - std::chrono::steady_clock::now());
    }
    bool passed() const { return left().count() <= 0; }

private:
    std::chrono::steady_clock::time_point until_;
};

}  // namespace nodtest
