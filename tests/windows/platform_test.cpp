// The Windows files of the program, under wine: child processes, the
// stand-in console programs behind the gateway and Wi-Fi probes, the TCP
// probe and the browser command. (Local time is in the unit tests, which
// run under wine too.)
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <shellapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "../support/code_pages.h"
#include "../support/scoped.h"
#include "audit/code_page_win.h"
#include "audit/command.h"
#include "audit/platform.h"
#include "audit/probes.h"
#include "audit/text.h"
#include "base/process.h"
#include "base/win.h"
#include "service/browser.h"
#include "service/instance.h"

#define NODRELLA_HELPER_WIN (std::string("Z:") + NODRELLA_HELPER)

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

nod::Ctx fresh() { return nod::Context::withTimeout(nod::Context::background(), 65s); }

std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> splitArgs(const std::string& line) {
    int argc = 0;
    wchar_t** w = ::CommandLineToArgvW(nod::win::wide(line).c_str(), &argc);
    std::vector<std::string> out;
    for (int i = 0; i < argc; ++i) out.push_back(nod::win::narrow(w[i]));
    ::LocalFree(w);
    return out;
}

TEST(ChildProcess, OnlyTheStandardStreamsAreInherited) {
    // An inheritable handle of this process (a semaphore, which no other
    // kind of handle of the child can pass for) reaches no child, run or
    // started without waiting.
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE sem = ::CreateSemaphoreW(&sa, 1, 100, nullptr);
    ASSERT_NE(sem, nullptr);
    const std::string value = std::to_string(reinterpret_cast<std::uintptr_t>(sem));
    nodtest::ScopedTempDir dir;
    // A child that inherits every inheritable handle finds it: the helper
    // tells.
    const std::string all = dir.path() + "/all";
    std::string line = NODRELLA_HELPER_WIN;
    line.insert(0, 1, '"');
    line.append("\" semaphore ").append(value).append(" \"").append(all).append("\"");
    std::wstring cmd = nod::win::wide(line);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(::CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi));
    ::WaitForSingleObject(pi.hProcess, 10000);
    ::CloseHandle(pi.hThread);
    ::CloseHandle(pi.hProcess);
    EXPECT_EQ(read(all), "inherited");
    // The program's children do not.
    EXPECT_EQ(nod::runCmd(fresh(), NODRELLA_HELPER_WIN, {"semaphore", value}), "not inherited");
    const std::string found = dir.path() + "/found";
    ASSERT_TRUE(nod::startDetached(NODRELLA_HELPER_WIN, {"semaphore", value, found}));
    for (int i = 0; i < 500 && read(found).empty(); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(read(found), "not inherited");
    ::CloseHandle(sem);
}

TEST(ChildProcess, OutputLimitStatusAndJoinedStreams) {
    struct Case {
        std::vector<std::string> args;
        std::size_t size;
    } cases[] = {
        {{"print", "20001"}, 20000}, {{"print", "20000"}, 20000}, {{"print", "0"}, 0}, {{"fail"}, 0},
        {{"no-such-mode"}, 0},
    };
    for (const auto& c : cases) {
        auto out = nod::runCmd(fresh(), NODRELLA_HELPER_WIN, c.args);
        EXPECT_EQ(out.size(), c.size) << c.args[0];
        EXPECT_EQ(out.find_first_not_of('x'), std::string::npos) << c.args[0];
    }
    EXPECT_EQ(nod::runCmd(fresh(), NODRELLA_HELPER_WIN, {"mixed"}), "out1\nerr1\nout2\n");
    EXPECT_EQ(nod::runCmd(fresh(), "nodrella-no-such-program", {}), "");
}

TEST(ChildProcess, DeadlineAndCancellationEndTheWholeTree) {
    for (const char* mode : {"sleep", "tree"}) {
        auto t0 = std::chrono::steady_clock::now();
        auto r = nod::runProgram(nod::Context::withTimeout(nod::Context::background(), 700ms), NODRELLA_HELPER_WIN,
                                 {mode, "20000"});
        auto took = std::chrono::steady_clock::now() - t0;
        EXPECT_FALSE(r.ok) << mode;
        EXPECT_EQ(r.output, "") << mode;
        EXPECT_LT(took, 5s) << mode;  // not the 20 s the program would sleep
    }
    auto ctx = nod::Context::withCancel(nod::Context::background());
    std::thread canceller([ctx] {
        std::this_thread::sleep_for(500ms);
        ctx->cancel();
    });
    auto t0 = std::chrono::steady_clock::now();
    auto r = nod::runProgram(ctx, NODRELLA_HELPER_WIN, {"tree", "20000"});
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
    EXPECT_FALSE(r.ok);
    canceller.join();
    // An ended context starts nothing.
    EXPECT_FALSE(nod::runProgram(ctx, NODRELLA_HELPER_WIN, {"print", "1"}).ok);
}

TEST(ChildProcess, ArgumentsRoundTrip) {
    std::vector<std::string> args = {"args",
                                     "plain",
                                     "two words",
                                     "",
                                     "say \"hi\"",
                                     "C:\\dir\\",
                                     "C:\\my dir\\",
                                     "a\\\\\"b",
                                     "tab\there",
                                     "Señal",
                                     "url.dll,FileProtocolHandler"};
    // Through the system's own splitting...
    std::vector<std::string> argv = {"p"};
    argv.insert(argv.end(), args.begin(), args.end());
    EXPECT_EQ(splitArgs(nod::windowsCommandLine(argv)), argv);
    // ...and through a real child.
    auto r = nod::runProgram(fresh(), NODRELLA_HELPER_WIN, args);
    ASSERT_TRUE(r.ok);
    std::string want;
    for (std::size_t i = 1; i < args.size(); ++i) want += args[i] + "\n";
    EXPECT_EQ(r.output, want);
}

// powershell.exe and netsh.exe stand-ins first on the search path.
struct StandIns {
    nodtest::ScopedTempDir dir;
    nodtest::ScopedEnv env;
    std::string log = dir.path() + "\\commands.log";
    StandIns(const std::string& powershellOut, const std::string& netshFixture) {
        fs::copy_file(NODRELLA_HELPER, dir.path() + "\\powershell.exe");
        fs::copy_file(NODRELLA_HELPER, dir.path() + "\\netsh.exe");
        env.set("PATH", dir.path() + ";" + nod::win::env(L"PATH"));
        env.set("NODRELLA_STANDIN_LOG", log);
        env.set("NODRELLA_STANDIN_POWERSHELL", dir.file("gateway.txt", powershellOut));
        env.set("NODRELLA_STANDIN_NETSH", std::string(NODRELLA_FIXTURES) + "/" + netshFixture);
    }
};

TEST(Probes, GatewayAndWifiThroughTheirCommands) {
    StandIns s("192.168.1.1\r\n", "netsh_es_cp850.txt");
    EXPECT_EQ(nod::gateway(fresh()), "192.168.1.1");
    // The report comes in the console's code page and reaches the summary
    // as UTF-8.
    EXPECT_EQ(nod::wifiSummary(fresh()), "ssid: Casa Peña | autenticación: WPA2-Personal | cifrado: CCMP | señal: 92%");
    auto lines = read(s.log);
    auto first = splitArgs(lines.substr(0, lines.find('\n')));
    ASSERT_EQ(first.size(), 5u);
    EXPECT_EQ(first[1], "-NoProfile");
    EXPECT_EQ(first[2], "-NonInteractive");
    EXPECT_EQ(first[3], "-Command");
    EXPECT_EQ(first[4],
              "(Get-NetRoute -DestinationPrefix '0.0.0.0/0' -ErrorAction SilentlyContinue | Where-Object "
              "{$_.NextHop -ne '0.0.0.0'} | Sort-Object RouteMetric | Select-Object -First 1).NextHop");
    EXPECT_NE(lines.find("wlan show interfaces"), std::string::npos);

    StandIns english("192.168.1.1\r\n192.168.1.254\r\n", "netsh_en.txt");
    EXPECT_EQ(nod::gateway(fresh()), "");  // two addresses
    EXPECT_EQ(nod::wifiSummary(fresh()), "ssid: Casa:5G | authentication: WPA2-Personal | cipher: CCMP | signal: 92%");
}

TEST(Probes, ConsoleOutputIsDecodedThenCut) {
    // 30000 bytes of "ñ" in the console's code page (0xA4 in 437 and 850
    // alike): decoded, each is two bytes of UTF-8, and the cut keeps the
    // first 10000 of them whole.
    StandIns s(std::string(30000, '\xA4'), "netsh_en.txt");
    std::string want;
    for (int i = 0; i < 10000; ++i) want += "ñ";
    EXPECT_EQ(nod::platform::gatewayReport(fresh()), want);
}

TEST(Probes, EveryOemCodePageByTheSystemsConversion) {
    // A Russian console's code page (866) and a Chinese one's (936, two
    // bytes a character), as the system converts them.
    EXPECT_EQ(nod::fromCodePage("\x91\xa5\xe2\xec Wi-Fi: \x84\xae\xac", 866), "Сеть Wi-Fi: Дом");
    EXPECT_EQ(nod::fromCodePage("\xce\xde\xcf\xdf\xcd\xf8\xc2\xe7 \xbc\xd2", 936), "无线网络 家");
    // The probes' step: decoded in the console's code page, then cut to
    // whole characters within the limit.
    auto in866 = [](std::string_view bytes) { return nod::fromCodePage(bytes, 866); };
    EXPECT_EQ(nod::decodeConsoleOutput("SSID : \x84\xae\xac\r\n", in866), "SSID : Дом\r\n");
    EXPECT_EQ(nod::decodeConsoleOutput("\x84\xae\xac", in866, 5), "До");
    // 437 and 850: the system and the tests' own tables agree on every byte.
    for (unsigned cp : {437u, 850u}) {
        for (int b = 0x80; b < 0x100; ++b) {
            const std::string one(1, static_cast<char>(b));
            EXPECT_EQ(nod::fromCodePage(one, cp), nodtest::fromOemTable(one, cp)) << cp << " " << b;
        }
    }
}

TEST(Probes, NeverRunsAProgramFromTheCurrentDirectory) {
    StandIns s("10.0.0.1\r\n", "netsh_en.txt");
    nodtest::ScopedTempDir cwd;
    fs::copy_file(NODRELLA_HELPER, cwd.path() + "\\netsh.exe");
    auto old = fs::current_path();
    fs::current_path(cwd.path());
    EXPECT_EQ(nod::wifiSummary(fresh()), "");  // another netsh.exe stands in the current directory
    fs::current_path(old);
    EXPECT_NE(nod::wifiSummary(fresh()), "");
}

TEST(Probes, TcpProbeOpenClosedAndEnded) {
    WSADATA data;
    ASSERT_EQ(::WSAStartup(MAKEWORD(2, 2), &data), 0);
    SOCKET l = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(l, 4), 0);
    int len = sizeof a;
    ::getsockname(l, reinterpret_cast<sockaddr*>(&a), &len);
    auto port = ntohs(a.sin_port);
    EXPECT_TRUE(nod::tcpProbe(fresh(), "127.0.0.1", port, 700ms));
    ::closesocket(l);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(nod::tcpProbe(fresh(), "127.0.0.1", port, 700ms));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
    auto ended = nod::Context::withCancel(nod::Context::background());
    ended->cancel();
    EXPECT_FALSE(nod::tcpProbe(ended, "127.0.0.1", port, 700ms));
    ::WSACleanup();
}

TEST(Browser, RundllHandsTheUrlToTheDesktop) {
    std::remove(NODRELLA_OPENED);
    const std::string url = "http://127.0.0.1:51234/";
    nod::openBrowser(url);
    std::string opened;
    for (int i = 0; i < 300 && opened.empty(); ++i) {
        std::this_thread::sleep_for(50ms);
        opened = read(NODRELLA_OPENED);
    }
    EXPECT_EQ(opened, url + "\n");
}

TEST(Instance, ThePipeNameCarriesTheUsersSidAndTheSession) {
    DWORD session = 0;
    ASSERT_TRUE(::ProcessIdToSessionId(::GetCurrentProcessId(), &session));
    std::smatch m;
    const std::string name = nod::instanceChannelName();
    ASSERT_TRUE(std::regex_match(name, m, std::regex(R"(tavrin-nodrella-(S-1-5-[0-9-]+)-(\d+))"))) << name;
    EXPECT_EQ(m[2], std::to_string(session));
    // The user's own SID, as the system writes it.
    HANDLE token = nullptr;
    ASSERT_TRUE(::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token));
    char buf[256];
    DWORD n = 0;
    ASSERT_TRUE(::GetTokenInformation(token, TokenUser, buf, sizeof buf, &n));
    ::CloseHandle(token);
    LPSTR sid = nullptr;
    ASSERT_TRUE(::ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(buf)->User.Sid, &sid));
    EXPECT_EQ(m[1], std::string(sid));
    ::LocalFree(sid);
}

}  // namespace
