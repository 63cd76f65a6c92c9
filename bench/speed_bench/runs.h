// The speed benchmarks, one file each (bench/speed_bench/main.cpp says
// which runs when).
#pragma once

namespace bench {

void loopback(int rounds);
void shaped(int mbit, bool http1, int rounds);
void versusCurlOnNginx(int mbit, int rounds);

}  // namespace bench
