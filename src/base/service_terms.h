// What the program and the test service (deploy/) must agree on, written
// once: the speed test's transfers, the largest upload the service takes,
// and the program's time limits, which the service's own time limits and
// minimum upload pace are set from. The program, the upload sink and the
// benchmarks take these from here; the service's nginx, njs and HAProxy
// files and the shell benchmarks cannot, and tests/scripts/service_terms.sh
// fails when they say otherwise.
#pragma once

#include <chrono>
#include <cstdint>

namespace nod::terms {

// The download that warms the connection up (not counted), then the two
// counted downloads, each of this size.
inline constexpr std::int64_t kWarmUpBytes = 1048576;
inline constexpr std::int64_t kDownloadBytes = 8388608;
// The two counted uploads, in order.
inline constexpr std::int64_t kUploadBytes[] = {2097152, 3145728};
// The largest body the service takes.
inline constexpr std::int64_t kMaxUploadBytes = 4194304;

// The program's limits for one request: the TLS handshake, the wait for
// the response's head once the request is written, and the whole request
// from the connection to the end of the body.
inline constexpr std::chrono::milliseconds kTlsLimit{7000};
inline constexpr std::chrono::milliseconds kHeadLimit{15000};
inline constexpr std::chrono::milliseconds kWholeLimit{28000};

}  // namespace nod::terms
