// What every layer shares from the build: the version and the host name of
// the maker's test service. Each layer keeps its own targets and limits.
#pragma once

#if !defined(NODRELLA_SERVICE_HOST) || !defined(NODRELLA_VERSION)
#error "NODRELLA_SERVICE_HOST and NODRELLA_VERSION are set by the build"
#endif

namespace nod {

inline constexpr const char* kVersion = NODRELLA_VERSION;  // CMake's project version
inline constexpr const char* kServiceHost = NODRELLA_SERVICE_HOST;

}  // namespace nod
