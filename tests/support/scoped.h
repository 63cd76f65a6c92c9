// Test helpers that undo themselves: a temporary folder removed with all
// it holds, and environment variables restored to what they were.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace nodtest {

// Sets an environment variable of this process, or removes it when there is
// no value (env_posix.cpp, env_win.cpp).
void putEnv(const std::string& name, const std::optional<std::string>& value);

class ScopedTempDir {
public:
    ScopedTempDir() {
        std::random_device rd;
        auto base = std::filesystem::temp_directory_path();
        for (int i = 0; i < 100 && path_.empty(); ++i) {
            auto p = base / ("nodrella-test-" + std::to_string(rd()));
            std::error_code ec;
            if (std::filesystem::create_directory(p, ec)) path_ = p.string();
        }
    }
    ~ScopedTempDir() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    ScopedTempDir(const ScopedTempDir&) = delete;
    ScopedTempDir& operator=(const ScopedTempDir&) = delete;

    const std::string& path() const { return path_; }
    // Writes a file in the folder; its path.
    std::string file(const std::string& name, const std::string& content, bool executable = false) const {
        auto p = std::filesystem::path(path_) / name;
        std::ofstream(p, std::ios::binary) << content;
        if (executable) {
            std::error_code ec;
            std::filesystem::permissions(p,
                                         std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                             std::filesystem::perms::group_exec,
                                         ec);
        }
        return p.string();
    }
    // A shell script (#!/bin/sh) in the folder; its path.
    std::string script(const std::string& name, const std::string& body) const {
        return file(name, "#!/bin/sh\n" + body + "\n", true);
    }

private:
    std::string path_;
};

class ScopedEnv {
public:
    ScopedEnv() = default;
    ~ScopedEnv() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) putEnv(it->first, it->second);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

    ScopedEnv& set(const std::string& name, const std::string& value) {
        remember(name);
        putEnv(name, value);
        return *this;
    }
    ScopedEnv& unset(const std::string& name) {
        remember(name);
        putEnv(name, std::nullopt);
        return *this;
    }

private:
    void remember(const std::string& name) {
        const char* v = std::getenv(name.c_str());
        saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace nodtest
