// The speed test's statistics, pure.
#pragma once

#include <cstdint>
#include <vector>

namespace nod {

// Of the list put in ascending order (a copy: the caller's stays as it is):
// 0 when empty, the middle element for an odd count, half the sum of the
// two middle ones for an even count.
double median(std::vector<double> samples);
// One decimal, an exact half away from zero.
double roundOne(double v);
// The mean absolute difference of neighbours in the (sorted) list, rounded
// to one decimal; 0 with fewer than two samples.
double variation(const std::vector<double>& sorted);
// bytes × 8 ÷ seconds ÷ 10^6, left to right, rounded to one decimal.
double megabitsPerSecond(std::int64_t bytes, double seconds);

}  // namespace nod
