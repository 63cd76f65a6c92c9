/*
 * Turns the raw samples and byte counts of the speed test into the rounded figures it records.
 */
#include "speed/stats.h"

#include <algorithm>
#include <cmath>

namespace nod {

double median(std::vector<double> s) {
    std::sort(s.begin(), s.end());
    if (s.empty()) return 0;
    std::size_t n = s.size();
    if (n % 2 == 1) return s[n / 2];
    return (s[n / 2 - 1] + s[n / 2]) * 0.5;
}

// For example, 2.25 becomes 22.5, then 23, then 2.3.
double roundOne(double v) { return std::round(v * 10) / 10; }

double variation(const std::vector<double>& sorted) {
    if (sorted.size() < 2) return 0;
    double sum = 0;
    for (std::size_t k = 1; k < sorted.size(); ++k) sum += std::fabs(sorted[k] - sorted[k - 1]);
    return roundOne(sum / static_cast<double>(sorted.size() - 1));
}

double megabitsPerSecond(std::int64_t bytes, double seconds) {
    // `seconds` must not be zero; 16777216 bytes in 2 s give 67.1.
    return roundOne(static_cast<double>(bytes) * 8 / seconds / 1e6);
}

}  // namespace nod
