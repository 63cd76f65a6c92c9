// The pure rules of starting a program: the Windows command line and the
// search for a program on Windows and POSIX.
#include <gtest/gtest.h>

#include <set>

#include "base/process.h"

namespace {

TEST(CommandLine, WindowsQuotingTable) {
    // What CommandLineToArgvW turns back into the same arguments; the
    // Windows tests round-trip each through it and through a real child.
    struct Case {
        std::vector<std::string> argv;
        std::string line;
    } cases[] = {
        {{"netsh", "wlan", "show", "interfaces"}, "netsh wlan show interfaces"},
        {{"p", "two words"}, "p \"two words\""},
        {{"p", ""}, "p \"\""},
        {{"p", "say \"hi\""}, "p \"say \\\"hi\\\"\""},
        {{"p", "C:\\dir\\"}, "p C:\\dir\\"},
        {{"p", "C:\\my dir\\"}, "p \"C:\\my dir\\\\\""},
        {{"p", "a\\\\\"b"}, "p \"a\\\\\\\\\\\"b\""},
        {{"p", "tab\there"}, "p \"tab\there\""},
        {{"rundll32", "url.dll,FileProtocolHandler", "http://127.0.0.1:5/"},
         "rundll32 url.dll,FileProtocolHandler http://127.0.0.1:5/"},
    };
    for (const auto& c : cases) EXPECT_EQ(nod::windowsCommandLine(c.argv), c.line) << c.line;
}

// A hit through an empty or relative PATH entry is refused, as is a relative path given as the
// name. A file of that name in the current directory also blocks a good hit on PATH, unless both
// are the same file.
TEST(ProgramLookup, WindowsProgramLookupNeverTakesTheCurrentDirectory) {
    struct Case {
        const char* name;
        std::set<std::string> files;
        std::string path, lookFor, found;
        // Last and with a default, so that only the row about a missing dot needs to give it. The
        // order matters: .EXE stands before .BAT, so x.exe wins over x.bat.
        std::string pathExt = ".COM;.EXE;.BAT;.CMD";
    } cases[] = {
        {"found with its own extension",
         {"C:\\Windows\\System32\\netsh.exe"},
         "C:\\Windows\\System32;C:\\Windows",
         "netsh.exe",
         "C:\\Windows\\System32\\netsh.exe"},
        {"found with an extension from PATHEXT",
         {"C:\\Windows\\System32\\netsh.exe"},
         "C:\\Windows\\System32",
         "netsh",
         "C:\\Windows\\System32\\netsh.exe"},
        {"the first extension that exists wins", {"C:\\t\\x.bat", "C:\\t\\x.exe"}, "C:\\t", "x", "C:\\t\\x.exe"},
        {"not on PATH", {}, "C:\\Windows", "netsh", ""},
        {"only in the current directory", {".\\netsh.exe"}, "C:\\Windows\\System32", "netsh", ""},
        {"another file in the current directory",
         {".\\netsh.exe", "C:\\Windows\\System32\\netsh.exe"},
         "C:\\Windows\\System32",
         "netsh",
         ""},
        {"the same file in the current directory",
         {".\\netsh.exe", "C:\\Windows\\System32\\netsh.exe"},
         "C:\\Windows\\System32",
         "netsh",
         "C:\\Windows\\System32\\netsh.exe"},
        {"a relative PATH entry", {"tools\\netsh.exe"}, "tools;C:\\Windows", "netsh", ""},
        {"an empty PATH entry", {"netsh.exe"}, ";C:\\Windows", "netsh", ""},
        {"quoted entry, trailing separator",
         {"C:\\Program Files\\x\\y.cmd"},
         "\"C:\\Program Files\\x\\\"",
         "y",
         "C:\\Program Files\\x\\y.cmd"},
        {"relative path name", {"bin\\netsh.exe"}, "C:\\Windows", "bin\\netsh", ""},
        {"a PATHEXT entry without its dot", {"C:\\t\\name.exe"}, "C:\\t", "name", "C:\\t\\name.exe", "EXE;.CMD"},
    };
    for (const auto& c : cases) {
        // This row and the one before it have the same files, PATH and name, and differ only in
        // this answer. It hangs on the row's name, so renaming the row changes its result.
        const bool sameDir = std::string(c.name) == "the same file in the current directory";
        // The lookup sees the file system only through these two callbacks, which lets the Windows
        // rules run on any platform. They refer to c and sameDir, so env must not outlive this
        // pass of the loop.
        nod::WindowsLookup env{c.path, c.pathExt,
                               [&](const std::string& f) {
                                   std::string lower = f;
                                   for (const auto& x : c.files) {
                                       // Names are compared without regard to case, as Windows
                                       // does: netsh with .EXE from PATHEXT must match the listed
                                       // netsh.exe.
                                       std::string a = x, b = f;
                                       for (auto& ch : a) ch = static_cast<char>(std::tolower(ch));
                                       for (auto& ch : b) ch = static_cast<char>(std::tolower(ch));
                                       if (a == b) return true;
                                   }
                                   return false;
                               },
                               [&](const std::string&, const std::string&) { return sameDir; }};
        EXPECT_EQ(nod::lookPathWindows(c.lookFor, env).empty(), c.found.empty()) << c.name;
        if (!c.found.empty()) {
            std::string got = nod::lookPathWindows(c.lookFor, env);
            // The extension found may be spelled as in PATHEXT, so both sides are lower-cased
            // before the comparison.
            for (auto& ch : got) ch = static_cast<char>(std::tolower(ch));
            std::string want = c.found;
            for (auto& ch : want) ch = static_cast<char>(std::tolower(ch));
            EXPECT_EQ(got, want) << c.name;
        }
    }
}

}  // namespace
