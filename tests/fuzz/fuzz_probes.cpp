// The audit's parsers of what other programs print.
#include <cstdint>

#include "../support/code_pages.h"
#include "audit/ipaddr.h"
#include "audit/linux_text.h"
#include "audit/probes.h"
#include "audit/text.h"
#include "fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);

    // The gateway: one canonical address, or nothing.
    std::string gw = nod::gatewayFromOutput(input);
    if (!gw.empty()) {
        auto ip = nod::parseIp(gw);
        FUZZ_CHECK(ip && ip->text() == gw);
    }
    std::string route = nod::gatewayFromRouteTable(input);
    if (!route.empty()) FUZZ_CHECK(nod::gatewayFromOutput(route) + "\n" == route);

    // The Wi-Fi summary: items of a lower-case key, ": " and at most 90
    // bytes of value, only from lines with a colon.
    std::string summary = nod::wifiSummaryFromReport(input);
    if (input.find(':') == std::string_view::npos) FUZZ_CHECK(summary.empty());
    FUZZ_CHECK(summary.size() <= input.size() * 4 + 16);
    // A rewritten NetworkManager list reads as a report again.
    std::string report = nod::reportFromNmcli(input);
    for (auto line : nod::splitLines(report)) FUZZ_CHECK(line.empty() || line.find(": ") != std::string_view::npos);
    nod::wifiSummaryFromReport(report);

    // Console output: always UTF-8 afterwards, and UTF-8 left alone; cut
    // to a limit, whole characters within it.
    for (unsigned cp : {437u, 850u}) {
        std::string text = nod::decodeConsoleOutput(input, nodtest::oemTable(cp));
        FUZZ_CHECK(nod::utf8::valid(text));
        if (nod::utf8::valid(input)) FUZZ_CHECK(text == input);
        std::string cut = nod::decodeConsoleOutput(input, nodtest::oemTable(cp), input.size() / 2);
        FUZZ_CHECK(nod::utf8::valid(cut) && cut.size() <= input.size() / 2);
        if (nod::utf8::valid(input)) FUZZ_CHECK(input.compare(0, cut.size(), cut) == 0);
    }

    // Trimming and lower-casing never grow the text past its UTF-8 limits.
    auto trimmed = nod::trimSpace(input);
    FUZZ_CHECK(trimmed.size() <= input.size());
    FUZZ_CHECK(nod::utf8::valid(nod::lowerUnicode(input)));

    // Interface entries from pieces of the input as address texts.
    fuzz::Pieces p{input};
    nod::InterfaceDesc d;
    d.name = "eth0";
    d.up = true;
    for (int i = 0; i < 8 && !p.rest.empty(); ++i) d.addrs.emplace_back(p.next());
    auto entries = nod::interfaceEntries({d});
    if (entries) {
        FUZZ_CHECK(entries->size() == 1);
        FUZZ_CHECK(entries->front().rfind("eth0: ", 0) == 0);
    }
    return 0;
}
