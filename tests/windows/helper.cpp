// A small Windows program that the platform tests run as a child:
//   print N          N bytes of "x" on standard output, exit status 0
//   fail             some text, then exit status 1
//   sleep MS         "started", then sleeps
//   tree MS          starts "sleep MS" as a child of its own, then sleeps
//   mixed            lines on standard output and error, interleaved
//   args ...         each argument on a line of its own, as UTF-8
//   channel TEXT     TEXT, with \n for a line feed, sent on this user's
//                    one-copy channel; prints "answered REPLY", "absent" or
//                    "unanswered"
// Copied as powershell.exe or netsh.exe it stands in for that program: it
// appends its command line to %NODRELLA_STANDIN_LOG% and prints the file
// named by %NODRELLA_STANDIN_POWERSHELL% or %NODRELLA_STANDIN_NETSH%.
#include <windows.h>
#include <shellapi.h>

#include <fcntl.h>
#include <io.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "base/win.h"
#include "service/instance.h"

namespace {

void out(const std::string& s, FILE* f = stdout) {
    std::fwrite(s.data(), 1, s.size(), f);
    std::fflush(f);
}

std::string baseName() {
    wchar_t path[MAX_PATH];
    DWORD n = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::string p = nod::win::narrow(std::wstring_view(path, n));
    auto slash = p.find_last_of("\\/");
    std::string name = slash == std::string::npos ? p : p.substr(slash + 1);
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return name;
}

int standIn(const wchar_t* contentVar) {
    std::string log = nod::win::env(L"NODRELLA_STANDIN_LOG");
    if (!log.empty())
        std::ofstream(log, std::ios::app | std::ios::binary) << nod::win::narrow(::GetCommandLineW()) << "\n";
    std::ifstream in(nod::win::env(contentVar), std::ios::binary);
    out(std::string(std::istreambuf_iterator<char>(in), {}));
    return 0;
}

}  // namespace

int main() {
    ::_setmode(_fileno(stdout), _O_BINARY);
    ::_setmode(_fileno(stderr), _O_BINARY);
    std::string self = baseName();
    if (self == "powershell.exe") return standIn(L"NODRELLA_STANDIN_POWERSHELL");
    if (self == "netsh.exe") return standIn(L"NODRELLA_STANDIN_NETSH");

    int argc = 0;
    wchar_t** wargv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.push_back(nod::win::narrow(wargv[i]));
    ::LocalFree(wargv);
    if (args.empty()) return 2;
    const std::string& mode = args[0];
    if (mode == "print" && args.size() == 2) {
        out(std::string(std::stoul(args[1]), 'x'));
        return 0;
    }
    if (mode == "fail") {
        out("something went wrong\r\n");
        return 1;
    }
    if (mode == "sleep" && args.size() == 2) {
        out("started\r\n");
        ::Sleep(std::stoul(args[1]));
        return 0;
    }
    if (mode == "tree" && args.size() == 2) {
        wchar_t path[MAX_PATH];
        ::GetModuleFileNameW(nullptr, path, MAX_PATH);
        std::wstring cmd = L"\"" + std::wstring(path) + L"\" sleep " + nod::win::wide(args[1]);
        STARTUPINFOW si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        // The grandchild inherits the output pipe and holds it open.
        if (!::CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) return 3;
        out("started\r\n");
        ::Sleep(std::stoul(args[1]));
        return 0;
    }
    if (mode == "mixed") {
        out("out1\n");
        out("err1\n", stderr);
        out("out2\n");
        return 0;
    }
    if (mode == "channel" && args.size() == 2) {
        std::string text;
        for (std::size_t i = 0; i < args[1].size(); ++i) {
            if (args[1].compare(i, 2, "\\n") == 0) {
                text += '\n';
                ++i;
            } else {
                text += args[1][i];
            }
        }
        auto asked = nod::askHolder(nod::instanceChannelName(), text, nod::Clock::now() + std::chrono::seconds(5));
        static const char* kinds[] = {"answered ", "absent", "unanswered"};
        out(kinds[asked.kind] + asked.reply);
        return 0;
    }
    if (mode == "semaphore" && (args.size() == 2 || args.size() == 3)) {
        // Whether the handle of that value is, in this process, a
        // semaphore: "inherited" or "not inherited"; into the file named
        // last, if any, else to standard output.
        HANDLE h = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(std::stoull(args[1])));
        LONG previous = 0;
        std::string found = ::ReleaseSemaphore(h, 1, &previous) ? "inherited" : "not inherited";
        if (args.size() == 3) std::ofstream(args[2], std::ios::binary) << found;
        else out(found);
        return 0;
    }
    if (mode == "args") {
        for (std::size_t i = 1; i < args.size(); ++i) out(args[i] + "\n");
        return 0;
    }
    return 2;
}
