#include <time.h>

#include <ctime>

#include "base/local_time.h"

namespace nod {

namespace {

// The offset from UTC of a local time, in seconds, from strftime's "%z"
// ("+hhmm" or "-hhmm"); 0 when the system does not know it.
long offsetSeconds(const std::tm& tm) {
    char z[8] = {};
    if (std::strftime(z, sizeof z, "%z", &tm) != 5 || (z[0] != '+' && z[0] != '-')) return 0;
    for (int i = 1; i < 5; ++i)
        if (z[i] < '0' || z[i] > '9') return 0;
    long minutes = ((z[1] - '0') * 10 + (z[2] - '0')) * 60 + (z[3] - '0') * 10 + (z[4] - '0');
    return (z[0] == '-' ? -60 : 60) * minutes;
}

}  // namespace

LocalTime localTime(std::time_t when) {
    std::tm tm{};
    ::localtime_r(&when, &tm);
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, offsetSeconds(tm)};
}

}  // namespace nod
