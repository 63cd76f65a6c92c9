// What every layer shares from the build: the version and the host name of
// the maker's test service. Each layer keeps its own targets and limits.
#pragma once

#ifndef NODRELLA_SERVICE_HOST
#error "NODRELLA_SERVICE_HOST is set by the build"
#endif

namespace nod {

inline constexpr const char* kVersion = "1.0.0";
inline constexpr const char* kServiceHost = NODRELLA_SERVICE_HOST;

}  // namespace nod
