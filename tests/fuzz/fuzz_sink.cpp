// The upload sink's reading of a request: a head it takes is whole and
// within its limits; a chunked body reads the same, to the same payload,
// whether it comes at once or in pieces, and never past the largest body.
#include <cstdint>

#include "fuzz.h"
#include "upload_sink/upload.h"

using nod::sink::ChunkedLength;

namespace {

// Feeds `body` in pieces of `piece` bytes; the status and how much was the
// body's.
ChunkedLength::Status feedAll(ChunkedLength& c, std::string_view body, std::size_t piece, std::size_t& read) {
    read = 0;
    auto status = ChunkedLength::Status::More;
    while (status == ChunkedLength::Status::More && read < body.size()) {
        std::size_t used = 0;
        const auto part = body.substr(read, piece);
        status = c.feed(part, used);
        FUZZ_CHECK(used <= part.size());
        FUZZ_CHECK(status != ChunkedLength::Status::More || used == part.size());
        read += used;
    }
    return status;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto head = nod::sink::readHead(input);
    if (head.status == nod::sink::HeadStatus::More) {
        FUZZ_CHECK(input.find("\r\n\r\n") == std::string_view::npos && input.size() < nod::sink::kMaxHead);
        return 0;
    }
    if (head.status != nod::sink::HeadStatus::Ok) return 0;
    FUZZ_CHECK(head.size <= input.size() && head.size <= nod::sink::kMaxHead);
    FUZZ_CHECK(input.substr(head.size - 4, 4) == "\r\n\r\n");
    FUZZ_CHECK(head.length <= nod::sink::kMaxBody);
    if (!head.chunked) return 0;
    const std::string_view body = input.substr(head.size);
    ChunkedLength whole, pieces;
    std::size_t wholeRead = 0, piecesRead = 0;
    const auto a = feedAll(whole, body, body.size() + 1, wholeRead);
    const auto b = feedAll(pieces, body, 1 + size % 7, piecesRead);
    FUZZ_CHECK(a == b);
    FUZZ_CHECK(whole.payload() == pieces.payload() && whole.payload() <= nod::sink::kMaxBody);
    if (a == ChunkedLength::Status::Done) FUZZ_CHECK(wholeRead == piecesRead);
    return 0;
}
