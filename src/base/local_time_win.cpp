// Local time on Windows. The offset is the difference between the local and
// the UTC broken-down times of the same instant, which takes daylight saving
// into account (msvcrt's strftime("%z") would print a zone name instead).
#include <time.h>

#include "base/local_time.h"

namespace nod {

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date.
long long daysFromCivil(long long y, unsigned m, unsigned d) {
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long long>(doe) - 719468;
}

long long secondsOf(const std::tm& t) {
    return daysFromCivil(t.tm_year + 1900LL, static_cast<unsigned>(t.tm_mon + 1), static_cast<unsigned>(t.tm_mday)) *
               86400LL +
           t.tm_hour * 3600LL + t.tm_min * 60LL + t.tm_sec;
}

}  // namespace

LocalTime localTime(std::time_t when) {
    std::tm local{}, utc{};
    if (::localtime_s(&local, &when) != 0 || ::gmtime_s(&utc, &when) != 0) return {};
    return {local.tm_year + 1900,
            local.tm_mon + 1,
            local.tm_mday,
            local.tm_hour,
            local.tm_min,
            local.tm_sec,
            static_cast<long>(secondsOf(local) - secondsOf(utc))};
}

}  // namespace nod
