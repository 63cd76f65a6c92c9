// Where a redirect leads: whatever the Location, and whatever the URL of
// the hop it answers, the client goes on only to an https URL without a
// user part, or refuses with a cause.
#include <curl/curl.h>

#include <cstdint>

#include "fuzz.h"
#include "speed/redirect.h"

namespace {
bool has(CURLU* u, CURLUPart part) {
    char* text = nullptr;
    bool found = curl_url_get(u, part, &text, 0) == CURLUE_OK;
    curl_free(text);
    return found;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Pieces in{std::string_view(reinterpret_cast<const char*>(data), size)};
    std::string location(in.next()), current(in.next());
    if (current.empty()) current = "https://test.tavrin.example/functions/tavrin-network-test?mode=ping&n=1";
    long followed = size % 12;
    auto next = nod::redirectTarget(current, location, followed, 10);
    if (next.err) {
        FUZZ_CHECK(next.url.empty());
        FUZZ_CHECK(!next.err.message().empty());
        return 0;
    }
    FUZZ_CHECK(followed < 10);
    FUZZ_CHECK(next.url.rfind("https://", 0) == 0);
    CURLU* u = curl_url();
    FUZZ_CHECK(curl_url_set(u, CURLUPART_URL, next.url.c_str(), 0) == CURLUE_OK);
    char* scheme = nullptr;
    FUZZ_CHECK(curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK && std::string_view(scheme) == "https");
    curl_free(scheme);
    FUZZ_CHECK(!has(u, CURLUPART_USER) && !has(u, CURLUPART_PASSWORD) && !has(u, CURLUPART_OPTIONS));
    curl_url_cleanup(u);
    return 0;
}
