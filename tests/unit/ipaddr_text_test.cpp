/*
 * Runs address parsing, address classification and two text helpers over tables of literal cases,
 * one loop per table. parseIp gives a result that tests false for refused text and otherwise leads
 * to an address with a canonical text(), so the classification rows also depend on the parser. The
 * messages streamed into the expectations carry the row's input, which identifies a failing row.
 * The text cases compare UTF-8 bytes, including sequences that are cut or invalid.
 */
#include <gtest/gtest.h>

#include "audit/ipaddr.h"
#include "audit/text.h"

namespace {

TEST(IpAddr, ParsesByTheStrictRulesAndWritesCanonicalText) {
    struct Case {
        const char* in;
        const char* canonical;  // nullptr: refused
    } cases[] = {
        {"192.168.1.1", "192.168.1.1"},
        {"0.0.0.0", "0.0.0.0"},
        {"255.255.255.255", "255.255.255.255"},
        {"192.168.001.001", nullptr},
        {"01.2.3.4", nullptr},
        {"256.1.1.1", nullptr},
        {"1.2.3", nullptr},
        {"1.2.3.4.5", nullptr},
        {"1.2.3.", nullptr},
        {" 1.2.3.4", nullptr},
        {"", nullptr},
        {"fe80::1%eth0", nullptr},
        {"fe80::1%12", nullptr},
        {"::ffff:192.168.1.1", "192.168.1.1"},
        {"::FFFF:C0A8:0101", "192.168.1.1"},
        {"::1", "::1"},
        {"::", "::"},
        {"FD00:0:0:0:0:0:0:20", "fd00::20"},
        {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},
        {"2001:db8::1:0:0:1", "2001:db8::1:0:0:1"},
        {"2001:0db8:0000:0001:0001:0001:0001:0001", "2001:db8:0:1:1:1:1:1"},
        {"1:0:0:2:0:0:0:3", "1:0:0:2::3"},
        {"::1.2.3.4", "::102:304"},
        {"64:ff9b::192.0.2.33", "64:ff9b::c000:221"},
        {"1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7:8"},
        {"1:2:3:4:5:6:7:8:9", nullptr},
        {"1:2:3:4:5:6:7::8", nullptr},
        {"1::2::3", nullptr},
        {":1::2", nullptr},
        {"1::2:", nullptr},
        {"12345::1", nullptr},
        {"g::1", nullptr},
        {"::ffff:192.168.001.1", nullptr},
        {"192.168.1.1\r\n", nullptr},
    };
    for (const auto& c : cases) {
        auto a = nod::parseIp(c.in);
        if (!c.canonical) {
            EXPECT_FALSE(a) << c.in;
            // A refused row has no address, so the loop must move on before the dereference below.
            continue;
        }
        // Fatal, because text() on an empty result would be undefined; the rows after a failing
        // one do not run.
        ASSERT_TRUE(a) << c.in;
        EXPECT_EQ(a->text(), c.canonical) << c.in;
    }
}

TEST(IpAddr, Classification) {
    struct Case {
        const char* ip;
        // No row sets more than one of these, and a row with none set is an address outside all
        // three classes.
        bool loopback, linkLocal, priv;
    } cases[] = {
        {"127.0.0.1", true, false, false},
        {"127.255.0.9", true, false, false},
        {"::1", true, false, false},
        {"::ffff:127.0.0.1", true, false, false},
        {"169.254.10.5", false, true, false},
        {"fe80::5", false, true, false},
        {"febf::1", false, true, false},
        {"fec0::1", false, false, false},
        {"10.0.0.1", false, false, true},
        {"172.16.0.1", false, false, true},
        {"172.31.255.254", false, false, true},
        {"172.32.0.1", false, false, false},
        {"172.15.255.255", false, false, false},
        {"192.168.1.1", false, false, true},
        {"192.169.1.1", false, false, false},
        {"100.64.0.1", false, false, false},
        {"169.254.1.1", false, true, false},
        {"fc00::1", false, false, true},
        {"fdff::1", false, false, true},
        {"fe00::1", false, false, false},
        {"::ffff:10.1.2.3", false, false, true},
        {"8.8.8.8", false, false, false},
    };
    for (const auto& c : cases) {
        auto a = nod::parseIp(c.ip);
        ASSERT_TRUE(a) << c.ip;
        EXPECT_EQ(a->isLoopback(), c.loopback) << c.ip;
        EXPECT_EQ(a->isLinkLocalUnicast(), c.linkLocal) << c.ip;
        EXPECT_EQ(a->isPrivate(), c.priv) << c.ip;
    }
}

// Only the two ends are trimmed; the space inside "a b" stays.
TEST(Text, TrimsUnicodeWhiteSpace) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"  192.168.1.1\r\n", "192.168.1.1"},
        {"\t\v\f x \r", "x"},
        {"\xc2\xa0x\xc2\x85", "x"},                      // no-break space, next line
        {"\xe3\x80\x80x\xe2\x80\x8a\xe2\x80\xa8", "x"},  // ideographic, hair space, line sep.
        {"a b", "a b"},
        {"   ", ""},
        {"x\xc3", "x\xc3"},                  // a cut character is not white space
        {"\xe2\x80\x8bx", "\xe2\x80\x8bx"},  // zero-width space is not white space
    };
    for (const auto& c : cases) EXPECT_EQ(nod::trimSpace(c.in), c.out) << c.in;
}

TEST(Text, LowerCasesLettersAndReplacesInvalidBytes) {
    // "×" has no lower-case form and stays, and "İ" becomes a plain "i". An invalid byte turns
    // into U+FFFD, which is EF BF BD in UTF-8.
    EXPECT_EQ(nod::lowerUnicode("AUTENTICACIÓN WPA2-Personal"), "autenticación wpa2-personal");
    EXPECT_EQ(nod::lowerUnicode("SEÑAL"), "señal");
    EXPECT_EQ(nod::lowerUnicode("ÀÉÎÕÜ×Ÿ ĀĹŽ ΆΣΩ ДЁ ＡＺ İ"), "àéîõü×ÿ āĺž άσω дё ａｚ i");
    EXPECT_EQ(nod::lowerUnicode("Autenticaci\xa2n"), "autenticaci\xef\xbf\xbdn");
    EXPECT_EQ(nod::lowerUnicode("se\xc3"), "se\xef\xbf\xbd");
}

}  // namespace
