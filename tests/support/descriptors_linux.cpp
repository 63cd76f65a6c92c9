#include <filesystem>

#include "descriptors.h"

namespace nodtest {

// The entries of /proc/self/fd, less the one the listing itself opens.
int openDescriptors() {
    int n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n - 1;
}

}  // namespace nodtest
