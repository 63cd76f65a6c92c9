#include <gtest/gtest.h>

#include <algorithm>

#include "speed/client_failure.h"
#include "speed/redirect.h"
#include "speed/stats.h"
#include "speed/transfer.h"
#include "speed/upload_ack.h"

namespace {

TEST(Stats, WorkedExample) {
    std::vector<double> samples{12.345, 10.123, 55.012, 11.034, 10.567};
    EXPECT_DOUBLE_EQ(nod::roundOne(nod::median(samples)), 11.0);
    EXPECT_DOUBLE_EQ(nod::variation(samples), 22.9);  // why the list must be sorted first
    std::sort(samples.begin(), samples.end());
    EXPECT_DOUBLE_EQ(nod::variation(samples), 11.2);
    EXPECT_DOUBLE_EQ(nod::megabitsPerSecond(16777216, 0.8 + 0.8), 83.9);
    EXPECT_DOUBLE_EQ(nod::megabitsPerSecond(5242880, 1.0 + 1.5), 16.8);
}

TEST(Stats, MedianLeavesTheCallersListAsItIs) {
    std::vector<double> a{1, 2, 3, 4};
    EXPECT_DOUBLE_EQ(nod::median(a), 2.5);
    std::vector<double> b{3, 1, 2};
    EXPECT_DOUBLE_EQ(nod::median(b), 2);
    EXPECT_EQ(b, (std::vector<double>{3, 1, 2}));
    std::vector<double> none;
    EXPECT_DOUBLE_EQ(nod::median(none), 0);
    std::vector<double> one{7.5};
    EXPECT_DOUBLE_EQ(nod::median(one), 7.5);
}

TEST(Stats, RoundingAndVariationEdges) {
    struct Case {
        double in, out;
    } cases[] = {{2.25, 2.3}, {-2.25, -2.3}, {0.04, 0}, {0.05, 0.1}, {93.44, 93.4}, {99.95, 100}, {0, 0}};
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(nod::roundOne(c.in), c.out) << c.in;
    EXPECT_DOUBLE_EQ(nod::variation({5, 5, 5, 5, 5}), 0);
    EXPECT_DOUBLE_EQ(nod::variation({5}), 0);
    EXPECT_DOUBLE_EQ(nod::variation({}), 0);
}

TEST(UploadAck, Decoding) {
    struct Case {
        std::string text;
        bool decodes;
        bool ok = false;
        std::int64_t bytes = 0;
    } cases[] = {
        {R"({"ok":true,"bytes":2097152})", true, true, 2097152},
        {" \n{\"OK\": true, \"BYTES\": 2097152}\r\n ", true, true, 2097152},
        {R"({"Ok":true,"bYtEs":5,"extra":{"ok":"x"},"list":[1,2]})", true, true, 5},
        {R"({"ok":true,"bytes":1,"bytes":2})", true, true, 2},
        {R"({"bytes":1,"BYTES":3})", true, false, 3},
        {"{\"o\xE2\x84\xAA\":true,\"byte\xC5\xBF\":9}", true, true, 9},
        {R"({"ok":true})", true, true, 0},
        {R"({})", true, false, 0},
        {R"({"okay":true,"bytesx":5,"OKAY":true,"ok_":true,"bytes ":7})", true, false, 0},  // keys whole
        {R"({"okay":true,"ok":true,"bytesx":9,"bytes":5})", true, true, 5},
        {R"({"ok":true,"bytes":-9223372036854775808})", true, true, INT64_MIN},
        {R"({"ok":true,"bytes":"2097152"})", false},
        {R"({"ok":true,"bytes":2097152.0})", false},
        {R"({"ok":true,"bytes":2e6})", false},
        {R"({"ok":true,"bytes":9223372036854775808})", false},
        {R"({"ok":"true","bytes":1})", false},
        {R"({"ok":null,"bytes":1})", false},
        {R"({"ok":true,"bytes":null})", false},
        {R"({"ok":1,"bytes":1})", false},
        {R"({"ok":true,"bytes":[1]})", false},
        {R"([{"ok":true,"bytes":1}])", false},
        {R"("ok")", false},
        {"", false},
        {"   ", false},
        {R"({"ok":true,"bytes":1} x)", false},
        {R"({"ok":true,"bytes":1}{})", false},
        {"\xEF\xBB\xBF{\"ok\":true,\"bytes\":1}", false},  // a byte-order mark
        {" \xEF\xBB\xBF{\"ok\":true,\"bytes\":1}", false},
        {"\x0c{\"ok\":true,\"bytes\":1}", false},  // form feed is not JSON white space
        {"\xC2\xA0{\"ok\":true,\"bytes\":1}", false},
        {R"({"ok":true,"bytes":1)", false},
        {R"({"ok":true,"bytes":1,})", false},
    };
    for (const auto& c : cases) {
        auto ack = nod::decodeUploadAck(c.text);
        ASSERT_EQ(ack.has_value(), c.decodes) << c.text;
        if (!ack) continue;
        EXPECT_EQ(ack->OK, c.ok) << c.text;
        EXPECT_EQ(ack->Bytes, c.bytes) << c.text;
    }
}

}  // namespace

// Where a redirect leads: the next URL, or the one cause that refuses it.
TEST(Redirect, TargetsAndRefusals) {
    const std::string current = "https://test.tavrin.example/functions/tavrin-network-test?mode=ping&n=1";
    struct Case {
        const char* location;
        long followed;
        const char* url;    // when followed
        const char* cause;  // when refused
    } cases[] = {
        {"/other?x=1", 0, "https://test.tavrin.example/other?x=1", nullptr},
        {"next", 0, "https://test.tavrin.example/functions/next", nullptr},
        {"https://mirror.example/t", 9, "https://mirror.example/t", nullptr},
        {"HTTPS://Mirror.Example:8443/T", 0, "https://Mirror.Example:8443/T", nullptr},
        {"//mirror.example/t", 0, "https://mirror.example/t", nullptr},
        {"https://mirror.example/t", 10, nullptr, "demasiadas redirecciones seguidas"},
        {"http://mirror.example/t", 0, nullptr, "redirección a una dirección sin cifrar"},
        {"HTTP://mirror.example/t", 0, nullptr, "redirección a una dirección sin cifrar"},
        {"ftp://mirror.example/t", 0, nullptr, "redirección a un protocolo no admitido"},
        {"wss://mirror.example/t", 0, nullptr, "redirección a un protocolo no admitido"},
        {"javascript:alert(1)", 0, nullptr, "redirección a una dirección no válida"},
        {"https://user:secret@mirror.example/t", 0, nullptr, "redirección a una dirección con credenciales"},
        {"https://user@mirror.example/t", 0, nullptr, "redirección a una dirección con credenciales"},
        {"https://:secret@mirror.example/t", 0, nullptr, "redirección a una dirección con credenciales"},
        {"//user:secret@mirror.example/t", 0, nullptr, "redirección a una dirección con credenciales"},
        {"https://mirror.example:99999/t", 0, nullptr, "redirección a una dirección no válida"},
        {"https://", 0, nullptr, "redirección a una dirección no válida"},
        {"//%7fmirror.example/t", 0, nullptr, "redirección a una dirección no válida"},
        {"//mirror%00.example/t", 0, nullptr, "redirección a una dirección no válida"},
    };
    for (const auto& c : cases) {
        auto next = nod::redirectTarget(current, c.location, c.followed, 10);
        if (c.url) {
            EXPECT_FALSE(next.err) << c.location << ": " << next.err.message();
            EXPECT_EQ(next.url, c.url) << c.location;
        } else {
            EXPECT_EQ(next.err.message(), c.cause) << c.location;
            EXPECT_EQ(next.url, "") << c.location;
        }
    }
}

// libcurl's results as the client's causes: a header line too large only
// while a header block is read; memory that ran out anywhere else.
TEST(ClientFailures, LibcurlResultsAsCauses) {
    struct Case {
        CURLcode code;
        bool inHeaderBlock;
        const char* cause;
    } cases[] = {
        {CURLE_OUT_OF_MEMORY, true, "cabecera de respuesta demasiado grande"},
        {CURLE_OUT_OF_MEMORY, false, "memoria insuficiente"},
        {CURLE_COULDNT_RESOLVE_HOST, false, "no se pudo resolver el nombre del servidor"},
        {CURLE_RECV_ERROR, true, "conexión interrumpida"},
        {CURLE_HTTP2_STREAM, false, "conexión interrumpida"},
        {CURLE_OPERATION_TIMEDOUT, false, "tiempo de espera agotado para la petición completa"},
        {CURLE_UNSUPPORTED_PROTOCOL, false, "dirección no válida"},
        {CURLE_SSL_CONNECT_ERROR, false, "fallo en la negociación TLS"},
        {CURLE_ABORTED_BY_CALLBACK, false, "fallo de la conexión"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(nod::clientError(nod::failureOf(c.code, c.inHeaderBlock)).message(), c.cause) << c.code;
}
