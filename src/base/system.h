// The operating system and processor architecture the program was built for.
#pragma once

#include <string>

namespace nod {

// "windows", "linux", "darwin", ...
inline std::string buildSystem() {
#if defined(_WIN32)
    return "windows";
#elif defined(__APPLE__)
    return "darwin";
#elif defined(__linux__)
    return "linux";
#else
    return "unknown";
#endif
}

inline std::string buildArch() {
#if defined(__x86_64__) || defined(_M_X64)
    return "amd64";
#elif defined(__aarch64__) || defined(_M_ARM64)
    return "arm64";
#elif defined(__i386__) || defined(_M_IX86)
    return "386";
#else
    return "unknown";
#endif
}

// The audit's "system" text: "linux / amd64", "windows / amd64".
inline std::string systemText() { return buildSystem() + " / " + buildArch(); }

}  // namespace nod
