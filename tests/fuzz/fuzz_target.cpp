// The request target as the service reads it: split into path, query and
// authority, then the path cleaned before routing.
#include <cstdint>

#include "fuzz.h"
#include "http_server/http.h"
#include "http_server/router.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    nod::Target t = nod::parseTarget(input);
    if (!t.authority) {
        // Nothing is lost or added: the path, then the query after "?".
        std::string back = t.path;
        if (input.find('?') != std::string_view::npos) back += "?" + t.query;
        FUZZ_CHECK(back == input);
    } else {
        FUZZ_CHECK(!t.path.empty() && t.path.front() == '/');
        FUZZ_CHECK(t.authority->find_first_of("/?") == std::string::npos);
    }
    std::string clean = nod::cleanPath(t.path);
    FUZZ_CHECK(!clean.empty() && clean.front() == '/');
    FUZZ_CHECK(clean.find("//") == std::string::npos);
    FUZZ_CHECK(clean.find("/./") == std::string::npos && clean.find("/../") == std::string::npos);
    FUZZ_CHECK(clean.size() < 2 || clean.compare(clean.size() - 2, 2, "/.") != 0);
    FUZZ_CHECK(clean.size() < 3 || clean.compare(clean.size() - 3, 3, "/..") != 0);
    FUZZ_CHECK(nod::cleanPath(clean) == clean);  // clean paths are not redirected again
    return 0;
}
