/*
 * Puts a local time stamp before a message and writes the line to standard error.
 */
#include "base/log.h"

#include <cstdio>
#include <mutex>

#include "base/local_time.h"

namespace nod {

std::string logLine(std::time_t when, std::string_view message) {
    LocalTime t = localTime(when);
    char stamp[80];
    std::snprintf(stamp, sizeof stamp, "%04d/%02d/%02d %02d:%02d:%02d ", t.year, t.month, t.day, t.hour, t.minute,
                  t.second);
    std::string line(stamp);
    line.append(message);
    return line;
}

void logf(std::string_view message) {
    static std::mutex mu;
    // Built before the lock is taken, so the mutex covers just the write and flush, and lines from
    // several threads do not mix.
    std::string line = logLine(std::time(nullptr), message);
    line.push_back('\n');
    std::lock_guard lk(mu);
    // A closed or missing standard error is ignored.
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

}  // namespace nod
