// Users for tests that run the program as somebody else (root needed).
#pragma once

#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace nodtest {

// A user id from `from` up to 1000 past it that no account names and no
// process runs as, or empty text. Tests that may run at the same time take
// different ranges.
inline std::string unusedUid(unsigned from = 59000) {
    for (unsigned uid = from + static_cast<unsigned>(::getpid() % 500); uid < from + 1000; ++uid) {
        if (::getpwuid(uid)) continue;
        bool taken = false;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
            std::ifstream status(entry.path() / "status");
            for (std::string line; !taken && std::getline(status, line);)
                if (line.rfind("Uid:", 0) == 0) taken = std::stoul(line.substr(4)) == uid;
            if (taken) break;
        }
        if (!taken) return std::to_string(uid);
    }
    return {};
}

}  // namespace nodtest
