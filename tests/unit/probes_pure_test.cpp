// The probes' pure steps on recorded outputs.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "../support/code_pages.h"
#include "audit/linux_text.h"
#include "audit/probes.h"
#include "audit/text.h"
#include "base/utf8.h"

namespace {

// Returns the whole file as bytes. A file that does not open is a non-fatal failure, so the
// calling test continues with an empty string.
std::string fixture(const std::string& name) {
    // Binary mode keeps "\r\n" and the code page bytes as stored; text mode on Windows would drop
    // the carriage returns that some tests look for.
    std::ifstream in(std::string(NODRELLA_FIXTURES) + "/" + name, std::ios::binary);
    EXPECT_TRUE(in) << name;
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(Interfaces, EntriesFromTheEnumeration) {
    using D = nod::InterfaceDesc;
    struct Case {
        const char* name;
        std::vector<D> ifaces;
        // No usable interface gives nullopt, not an empty list. The JSON record keeps the two
        // apart as null and [].
        std::optional<std::vector<std::string>> out;
    } cases[] = {
        {"usable addresses in the system's order",
         {{"Ethernet", true, false, {"fe80::1/64", "192.168.1.20/24", "fd00::20/64"}}},
         std::vector<std::string>{"Ethernet: 192.168.1.20, fd00::20"}},
        {"only link-local addresses", {{"Wi-Fi", true, false, {"169.254.10.5/16", "fe80::5/64"}}}, std::nullopt},
        {"down and loopback interfaces",
         {{"eth9", false, false, {"10.0.0.5/8"}}, {"lo", true, true, {"127.0.0.1/8", "::1/128"}}},
         std::nullopt},
        {"addresses that do not parse, zones, loopback on an ordinary interface",
         {{"eth0", true, false, {"bogus", "fe80::1%eth0", "10.0.0.010/8", "127.0.0.2", "::ffff:10.0.0.7/104"}}},
         std::vector<std::string>{"eth0: ::ffff:10.0.0.7"}},
        {"addresses without a prefix, three interfaces, one whose addresses could not be listed",
         {{"a", true, false, {"192.0.2.1"}}, {"b", true, false, {}}, {"c", true, false, {"2001:db8::5/64"}}},
         std::vector<std::string>{"a: 192.0.2.1", "c: 2001:db8::5"}},
        {"nothing at all", {}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(nod::interfaceEntries(c.ifaces), c.out) << c.name;
}

// After trimming, the whole output must be one address, which is returned in canonical form. Two
// lines with an address each give an empty string rather than the first address, and so does an
// error message.
TEST(Gateway, OutputOfTheRouteQuery) {
    struct Case {
        std::string out, gateway;
    } cases[] = {
        {"192.168.1.1\r\n", "192.168.1.1"},
        {"  10.0.0.1  \n", "10.0.0.1"},
        {"\u00a0172.16.0.1\r\n", "172.16.0.1"},
        {"FE80::0001\r\n", "fe80::1"},
        {"::ffff:192.168.0.1\r\n", "192.168.0.1"},
        {"", ""},
        {"\r\n", ""},
        {"192.168.001.001\r\n", ""},
        {"192.168.1.1\r\n192.168.1.254\r\n", ""},
        {"fe80::1%12\r\n", ""},
        {"Get-NetRoute : The term 'Get-NetRoute' is not recognized as the name of a cmdlet\r\n", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(nod::gatewayFromOutput(c.out), c.gateway) << c.out;
}

TEST(Gateway, PowerShellProgressRecordsArePassedOver) {
    // PowerShell's progress record on its error stream, in the form
    // published in public issue reports of other tools that run it ("Preparing
    // modules for first use."); the gateway command joins both streams.
    const std::string progress = fixture("powershell_progress_clixml.txt");
    // A search from position 0 backwards can match only at the start, so this is a prefix test. It
    // stops the test if the fixture lost its header or its carriage returns, before the rows below
    // fail for a less obvious reason.
    ASSERT_EQ(progress.rfind("#< CLIXML\r\n<Objs ", 0), 0u);
    // The records are taken out first and the rest is read by the usual rule of one address. An
    // address on each side of a record therefore still counts as two and is refused. A block with
    // no end swallows everything up to the end of the output.
    struct {
        const char* name;
        std::string out, gateway;
    } cases[] = {
        {"a record alone", progress, ""},
        {"the address before it", "192.168.1.1\r\n" + progress, "192.168.1.1"},
        {"the address after it", progress + "\r\n192.168.1.1\r\n", "192.168.1.1"},
        {"the address between two", progress + "\r\n10.0.0.1\r\n" + progress, "10.0.0.1"},
        {"three records, then the address", progress + progress + progress + "fe80::1\r\n", "fe80::1"},
        {"an unclosed block hides what follows", "#< CLIXML\r\n<Objs Version=\"1.1.0.1\">192.168.1.1\r\n", ""},
        {"two addresses around a record", "10.0.0.1\r\n" + progress + "10.0.0.2\r\n", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(nod::gatewayFromOutput(c.out), c.gateway) << c.name;
}

// Only a route with destination 00000000 counts as the default. The gateway column is a
// hexadecimal number with the first octet in its lowest byte: 0101A8C0 read from its end is C0 A8
// 01 01, which is 192.168.1.1.
TEST(Gateway, KernelRoutingTable) {
    EXPECT_EQ(nod::gatewayFromRouteTable(fixture("proc_net_route.txt")), "192.168.1.1\n");
    const std::string head = "Iface\tDestination\tGateway\tFlags\tRefCnt\tUse\tMetric\tMask\tMTU\tWindow\tIRTT\n";
    EXPECT_EQ(nod::gatewayFromRouteTable(head), "");
    EXPECT_EQ(nod::gatewayFromRouteTable(""), "");
    EXPECT_EQ(nod::gatewayFromRouteTable(head + "eth0\t0000000A\t0101A8C0\t0003\t0\t0\t0\t000000FF\t0\t0\t0\n"), "");
    EXPECT_EQ(nod::gatewayFromRouteTable(head + "eth0\t00000000\t0100000A\t0003\t0\t0\t5\t00000000\t0\t0\t0\n" +
                                         "eth1\t00000000\t0200000A\t0003\t0\t0\t1\t00000000\t0\t0\t0\n"),
              "10.0.0.2\n");
    // The table reader ends its address with a newline, as a command would, and gatewayFromOutput
    // trims it, so both sources can share the same final step.
    EXPECT_EQ(nod::gatewayFromOutput(nod::gatewayFromRouteTable(fixture("proc_net_route.txt"))), "192.168.1.1");
}

// Each line is split at its first colon, which keeps "Casa:5G" whole. Keys are lower-cased and
// values stay as written. The key tests show that SSID, cipher and signal must be the entire key,
// while a longer key containing "authentication" or "señal" is accepted and kept in full.
TEST(Wifi, SummaryOfTheReport) {
    std::string longValue;
    // Seven copies of 15 bytes make 105, so the resize below cuts the text and never pads it with
    // zero bytes.
    for (int i = 0; i < 7; ++i) longValue += "Red-de-pruebas-";
    longValue.resize(90);  // the SSID in the fixture is 100 bytes long
    ASSERT_EQ(longValue.size(), 90u);
    // Values are limited to 90 bytes, not characters. In the last row 89 letters and a two-byte
    // "ñ" make 91 bytes, so the cut leaves the lone lead byte C3 at the end.
    struct Case {
        const char* name;
        std::string report, summary;
    } cases[] = {
        {"English report", fixture("netsh_en.txt"),
         "ssid: Casa:5G | authentication: WPA2-Personal | cipher: CCMP | signal: 92%"},
        {"Spanish report, two interfaces, empty value, 100-byte value", fixture("netsh_es_two.txt"),
         "ssid: Oficina | autenticación: WPA-Personal | cifrado: TKIP | señal:  | ssid: " + longValue +
             " | autenticación: WPA2-Personal | cifrado: CCMP | senal: 80%"},
        {"no wireless interface", fixture("netsh_none.txt"), ""},
        {"nothing", "", ""},
        {"key tests",
         "BSSID : x\nSSIDs: y\nAUTHENTICATION METHOD: z\nCipher suite: q\nSignal quality: 5\n"
         "Nivel de Señal: 7\n",
         "authentication method: z | nivel de señal: 7"},
        {"a cut multi-byte value", "SSID: " + std::string(89, 'a') + "ñ\n", "ssid: " + std::string(89, 'a') + "\xc3"},
    };
    for (const auto& c : cases) EXPECT_EQ(nod::wifiSummaryFromReport(c.report), c.summary) << c.name;
}

TEST(Wifi, ConsoleOutputInTheOemCodePage) {
    // netsh writes to a pipe in the console's code page: 850 on a Spanish
    // Windows, where "ñ" is byte A4 and "ó" byte A2.
    std::string cp850 = fixture("netsh_es_cp850.txt");
    // Octal is needed here: a hexadecimal escape would also take in the "a" that follows as a
    // digit. The check proves that the fixture still holds code page bytes and was not converted
    // to UTF-8, in which case decoding would have nothing to do.
    ASSERT_NE(cp850.find("Se\244al"), std::string::npos);  // \244 is byte A4
    std::string text = nod::decodeConsoleOutput(cp850, nodtest::oemTable(850));
    EXPECT_EQ(nod::wifiSummaryFromReport(text),
              "ssid: Casa Peña | autenticación: WPA2-Personal | cifrado: CCMP | señal: 92%");
    // Code page 437 has the same Spanish letters there.
    EXPECT_EQ(nod::decodeConsoleOutput(cp850, nodtest::oemTable(437)), text);
    // Input that is already valid UTF-8 is returned unchanged whatever the table. B3 cannot start
    // a UTF-8 character, so that row does go through the table. For 1252 the bytes come back as
    // they were.
    struct Case {
        const char* name;
        std::string in;
        unsigned cp;
        std::string out;
    } cases[] = {
        {"valid UTF-8 stays", "Señal: 80%", 850, "Señal: 80%"},
        {"ASCII stays", "Signal: 80%\r\n", 850, "Signal: 80%\r\n"},
        {"empty", "", 850, ""},
        {"box drawing and the euro-less upper half", "\xb3\xc9\xd5\xff", 850,
         "\xe2\x94\x82\xe2\x95\x94\xc4\xb1\xc2\xa0"},
        {"another code page is left alone", "Se\244al", 1252, "Se\244al"},
    };
    for (const auto& c : cases) EXPECT_EQ(nod::decodeConsoleOutput(c.in, nodtest::oemTable(c.cp)), c.out) << c.name;
}

TEST(Wifi, OemCodePagesAgreeWithIconv) {
    // oem_code_pages.txt: "437 80 00C7" for every upper-half byte of both
    // code pages, as glibc's iconv reads them (make-oem-code-pages.sh).
    std::istringstream table(fixture("oem_code_pages.txt"));
    unsigned cp = 0, byte = 0, codePoint = 0;
    int rows = 0;
    // The number base stays set on the stream, so it must return to decimal for every row;
    // otherwise the second row's 437 would be read as hexadecimal.
    while (table >> std::dec >> cp >> std::hex >> byte >> codePoint) {
        std::string want;
        nod::utf8::encode(want, codePoint);
        // A single byte from 80 up is never valid UTF-8 by itself, so each of these goes through
        // the table instead of being passed along as it is.
        EXPECT_EQ(nod::decodeConsoleOutput(std::string(1, static_cast<char>(byte)), nodtest::oemTable(cp)), want)
            << "code page " << cp << ", byte " << std::hex << byte;
        ++rows;
    }
    // Two code pages with 128 upper-half bytes each. The count also catches a missing or malformed
    // fixture, with which the loop would end early and check little or nothing.
    EXPECT_EQ(rows, 256);
}

TEST(Wifi, ConsoleOutputIsCutAfterDecoding) {
    // The command's 20000 bytes are decoded first; then at most 20000 bytes
    // of UTF-8 are kept, cut back to a whole character.
    const std::size_t limit = 20000;
    const std::string enye = "\xc3\xb1", a = "a";
    // The string constructor can repeat only a single char, and "ñ" takes two bytes in UTF-8.
    auto repeat = [](const std::string& s, std::size_t n) {
        std::string out;
        for (std::size_t i = 0; i < n; ++i) out += s;
        return out;
    };
    // In the odd row one "a" and 9999 "ñ" fill 19999 bytes, and another "ñ" would reach 20001, so
    // it is left out. In the rows cut inside a character the input is exactly 20000 bytes long.
    // The incomplete tail is then dropped as a result of the cut and does not make the text count
    // as code page bytes.
    struct {
        const char* name;
        std::string in, out;
    } cases[] = {
        {"code page 850, even", repeat("\xa4", 20000), repeat(enye, 10000)},
        {"code page 850, odd", a + repeat("\xa4", 19999), a + repeat(enye, 9999)},
        {"code page 850, short", "Se\244al", "Se" + enye + "al"},
        {"UTF-8 cut inside its last character stays UTF-8", a + repeat(enye, 9999) + "\xc3", a + repeat(enye, 9999)},
        {"UTF-8 cut inside a three-byte character", repeat(a, 19998) + "\xe2\x82", repeat(a, 19998)},
        {"whole UTF-8 at the limit", repeat(enye, 10000), repeat(enye, 10000)},
    };
    for (const auto& c : cases) {
        std::string text = nod::decodeConsoleOutput(c.in, nodtest::oemTable(850), limit);
        EXPECT_EQ(text, c.out) << c.name;
        EXPECT_LE(text.size(), limit) << c.name;
    }
}

// The report uses the keys SSID, Authentication, Cipher and Signal, which wifiSummaryFromReport
// recognizes. Changing them on one side only would leave networks or fields out of the summary.
TEST(Wifi, NetworkManagerListBecomesAReport) {
    EXPECT_EQ(nod::reportFromNmcli(fixture("nmcli_connected.txt")),
              "SSID: Casa:5G\nAuthentication: WPA2-Personal\nCipher: CCMP\nSignal: 78%\n");
    EXPECT_EQ(nod::wifiSummaryFromReport(nod::reportFromNmcli(fixture("nmcli_two.txt"))),
              "ssid: Antigua | authentication: WEP | cipher: WEP | signal: 55% | "
              "ssid: Nueva | authentication: WPA3-Personal | cipher: CCMP | signal: 90% | "
              "ssid: Empresa | authentication: WPA2-Enterprise | cipher: CCMP | signal: 64%");
    // The fields after the star are the name, the security, two sets of flags and the signal.
    // Empty security becomes Open with cipher None. WPA1 with psk and pair_tkip becomes
    // WPA-Personal with TKIP.
    EXPECT_EQ(nod::reportFromNmcli("*:Cafe::(none):(none):30\n*:Vieja:WPA1:(none):pair_tkip group_tkip psk:41\n"),
              "SSID: Cafe\nAuthentication: Open\nCipher: None\nSignal: 30%\n"
              "SSID: Vieja\nAuthentication: WPA-Personal\nCipher: TKIP\nSignal: 41%\n");
    EXPECT_EQ(nod::reportFromNmcli(""), "");
    // A line that is not a network record yields nothing, so an error message does not turn into a
    // network.
    EXPECT_EQ(nod::reportFromNmcli("Error: NetworkManager is not running.\n"), "");
}

// IPv6 addresses get brackets because their own colons would hide where the port begins.
TEST(Probes, AddressForms) {
    EXPECT_EQ(nod::probeAddress("192.168.1.1", 80), "192.168.1.1:80");
    EXPECT_EQ(nod::probeAddress("fe80::1", 22), "[fe80::1]:22");
    EXPECT_EQ(nod::probeAddress("1.1.1.1", 443), "1.1.1.1:443");
    // And back, as the platform's connect reads them.
    struct Case {
        // The port must be all digits and at most 65535. 65536 has to be refused rather than
        // stored, since it would wrap to 0 in 16 bits.
        const char* address;
        bool ok;
        const char* host;
        std::uint16_t port;
    } cases[] = {
        {"192.168.1.1:80", true, "192.168.1.1", 80},
        {"[fe80::1]:22", true, "fe80::1", 22},
        {"[::1]:65535", true, "::1", 65535},
        {"1.1.1.1:65536", false, "", 0},
        {"1.1.1.1:", false, "", 0},
        {"1.1.1.1", false, "", 0},
        {"[::1]", false, "", 0},
        {"1.1.1.1:8a", false, "", 0},
    };
    for (const auto& c : cases) {
        std::string host;
        std::uint16_t port = 0;
        EXPECT_EQ(nod::splitProbeAddress(c.address, host, port), c.ok) << c.address;
        // Host and port are compared only after success; the refused rows make no demand on what
        // the call leaves in them.
        if (c.ok) {
            EXPECT_EQ(host, c.host) << c.address;
            EXPECT_EQ(port, c.port) << c.address;
        }
    }
}

}  // namespace
