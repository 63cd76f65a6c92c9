// The local wall-clock time of an instant, with the zone's offset from UTC.
#pragma once

#include <ctime>

namespace nod {

struct LocalTime {
    int year = 1970, month = 1, day = 1;  // month and day from 1
    int hour = 0, minute = 0, second = 0;
    long utcOffsetSeconds = 0;  // local time minus UTC
};

LocalTime localTime(std::time_t when);

}  // namespace nod
