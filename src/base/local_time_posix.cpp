#include <time.h>

#include "base/local_time.h"

namespace nod {

LocalTime localTime(std::time_t when) {
    std::tm tm{};
    ::localtime_r(&when, &tm);
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, tm.tm_gmtoff};
}

}  // namespace nod
