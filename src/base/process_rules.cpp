// The pure rules of child processes: program lookup and command lines.
#include <algorithm>

#include "base/ascii.h"
#include "base/process.h"

namespace nod {

namespace {

// The entries of a search list, empty ones included.
std::vector<std::string> splitList(const std::string& s, char sep) {
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i <= s.size()) {
        auto j = s.find(sep, i);
        if (j == std::string::npos) j = s.size();
        out.push_back(s.substr(i, j - i));
        i = j + 1;
    }
    return out;
}

}  // namespace

std::string lookPathPosix(const std::string& name, const std::string& searchPath,
                          const std::function<bool(const std::string&)>& isExecutable) {
    if (name.empty()) return {};
    if (name.find('/') != std::string::npos) {
        // Only an absolute path is taken as it is; a relative one would
        // depend on the current directory.
        return name.front() == '/' && isExecutable(name) ? name : std::string();
    }
    for (const auto& dir : splitList(searchPath, ':')) {
        if (dir.empty() || dir.front() != '/') continue;
        std::string candidate = dir + "/" + name;
        if (isExecutable(candidate)) return candidate;
    }
    return {};
}

namespace {

// A Windows list (PATH, PATHEXT): ';'-separated, its entries may be quoted.
std::vector<std::string> windowsList(const std::string& s) {
    auto out = splitList(s, ';');
    for (auto& part : out) part.erase(std::remove(part.begin(), part.end(), '"'), part.end());
    return out;
}

bool isAbsWindows(const std::string& p) {
    if (p.size() >= 3 && std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':' && (p[2] == '\\' || p[2] == '/'))
        return true;
    return p.size() >= 2 && (p[0] == '\\' || p[0] == '/') && (p[1] == '\\' || p[1] == '/');
}

bool hasExtension(const std::string& file) {
    auto i = file.find_last_of(":\\/.");
    return i != std::string::npos && file[i] == '.';
}

std::string findExecutable(const std::string& file, const std::vector<std::string>& exts, const WindowsLookup& env) {
    if (hasExtension(file) && env.isFile(file)) return file;
    for (const auto& e : exts)
        if (env.isFile(file + e)) return file + e;
    return {};
}

std::string joinWindows(const std::string& dir, const std::string& file) {
    if (dir.empty()) return file;
    char last = dir.back();
    return (last == '\\' || last == '/') ? dir + file : dir + "\\" + file;
}

}  // namespace

std::string lookPathWindows(const std::string& name, const WindowsLookup& env) {
    std::vector<std::string> exts;
    for (auto e : windowsList(env.pathExt.empty() ? ".COM;.EXE;.BAT;.CMD" : env.pathExt)) {
        if (e.empty()) continue;
        if (e[0] != '.') e = "." + e;
        for (auto& ch : e) ch = asciiLower(ch);
        exts.push_back(e);
    }
    if (name.find_first_of(":\\/") != std::string::npos) {
        // A path: taken as it is only when absolute.
        return isAbsWindows(name) ? findExecutable(name, exts, env) : std::string();
    }
    std::string inCurrentDir = findExecutable(".\\" + name, exts, env);
    for (const auto& dir : windowsList(env.path)) {
        std::string found = findExecutable(joinWindows(dir, name), exts, env);
        if (found.empty()) continue;
        if (!isAbsWindows(found)) return {};  // a relative PATH entry
        if (!inCurrentDir.empty() && !env.sameFile(inCurrentDir, found)) return {};
        return found;
    }
    return {};
}

std::string windowsCommandLine(const std::vector<std::string>& argv) {
    std::string out;
    for (std::size_t k = 0; k < argv.size(); ++k) {
        const std::string& a = argv[k];
        if (k) out.push_back(' ');
        if (!a.empty() && a.find_first_of(" \t\n\v\"") == std::string::npos) {
            out += a;
            continue;
        }
        out.push_back('"');
        std::size_t slashes = 0;
        for (char c : a) {
            if (c == '\\') {
                ++slashes;
                continue;
            }
            // Backslashes count only before a quote: there each one is
            // doubled, and the quote itself is escaped.
            if (c == '"') out.append(slashes * 2 + 1, '\\');
            else out.append(slashes, '\\');
            slashes = 0;
            out.push_back(c);
        }
        // Before the closing quote, too.
        out.append(slashes * 2, '\\');
        out.push_back('"');
    }
    return out;
}

}  // namespace nod
