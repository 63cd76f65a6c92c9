// The acknowledgement the test service returns for an upload.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace nod {

struct UploadAck {
    bool OK = false;
    std::int64_t Bytes = 0;
};

// One JSON object, white space around it allowed; "ok" must be a boolean and
// "bytes" an integer literal within int64. Keys match without regard to
// letter case, and the last occurrence wins. Nothing on any other failure.
std::optional<UploadAck> decodeUploadAck(std::string_view text);

}  // namespace nod
