// The upload acknowledgement: what decodes is one JSON object, and its
// fields agree with what a JSON decoder finds in it.
#include <cstdint>
#include <nlohmann/json.hpp>

#include "fuzz.h"
#include "speed/upload_ack.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    auto ack = nod::decodeUploadAck(input);
    if (!ack) return 0;
    FUZZ_CHECK(input.substr(0, 3) != "\xEF\xBB\xBF");
    auto doc = nlohmann::json::parse(input, nullptr, false);
    FUZZ_CHECK(!doc.is_discarded() && doc.is_object());
    // An exact "ok" or "bytes" member of the right type decides the field
    // when no other spelling of the key stands after it.
    if (doc.contains("ok") && doc["ok"].is_boolean() && doc.size() == 1) FUZZ_CHECK(ack->OK == doc["ok"].get<bool>());
    if (doc.contains("bytes") && doc.size() == 1) FUZZ_CHECK(ack->Bytes == doc["bytes"].get<std::int64_t>());
    if (!doc.contains("ok") && !doc.contains("OK") && doc.size() == 0) FUZZ_CHECK(!ack->OK);
    return 0;
}
