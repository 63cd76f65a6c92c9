// The program's logger: one line per call on standard error, each starting
// with the local date and time as "YYYY/MM/DD HH:MM:SS ".
#pragma once

#include <ctime>
#include <string>
#include <string_view>

namespace nod {

// The line as written, without its line feed (for tests).
std::string logLine(std::time_t when, std::string_view message);
void logf(std::string_view message);

}  // namespace nod
