// What the upload sink of the test service reads of an upload, as pure
// steps: the request head that nginx passes on, the length of a chunked
// body, and the pace a body must keep (the service's minimum upload rate).
// The socket loop (sink_linux.cpp) only feeds them bytes and the clock.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/service_terms.h"

namespace nod::sink {

// The largest body the service takes (nginx refuses a larger one first).
inline constexpr std::uint64_t kMaxBody = terms::kMaxUploadBytes;
// The largest request head; nginx's own is a few hundred bytes.
inline constexpr std::size_t kMaxHead = 8192;

// A body keeps pace while, `grace` seconds after its head, it has brought
// at least `bytesPerSecond` for every second since then: an honest line
// that sends a speed test's upload within the program's time limit never
// falls behind; a trickle falls behind and loses its place.
struct Pace {
    double bytesPerSecond = 0;
    double graceSeconds = 0;
};
// The program's longest upload (3 MiB) within its whole request's limit
// (28 s): a body slower than that is no speed test (about 0.9 Mbit/s).
inline constexpr Pace kServicePace{static_cast<double>(terms::kUploadBytes[1]) /
                                       std::chrono::duration<double>(terms::kWholeLimit).count(),
                                   4};

// Seconds after the head by which a body that has brought `received` bytes
// must have brought more.
double behindAfter(Pace pace, std::uint64_t received);

// The sink's answers, whole: what nginx passes on to the user as it stands.
// A refusal is a short plain Spanish text, as every refusal of the service.
enum class Refusal { Bad, TooLarge, TooSlow };
std::string refusalReply(Refusal refusal, Pace pace);
std::string acknowledgement(std::uint64_t bytes);

enum class HeadStatus { More, Ok, Bad, TooLarge };
struct Head {
    HeadStatus status = HeadStatus::More;
    std::size_t size = 0;  // bytes of the head, its blank line included
    bool chunked = false;
    std::uint64_t length = 0;  // the declared length when not chunked
};
// Reads a request head from the start of `bytes`: a POST with either a
// Content-Length or "Transfer-Encoding: chunked". More while the blank line
// has not come (and the head is under kMaxHead); TooLarge for a declared
// length over kMaxBody; Bad for anything else.
Head readHead(std::string_view bytes);

// The payload length of a chunked body, fed as it comes.
class ChunkedLength {
public:
    enum class Status { More, Done, Bad, TooLarge };
    // Reads from `data`; `used` is how much of it was the body's (less than
    // its size only once Done).
    Status feed(std::string_view data, std::size_t& used);
    std::uint64_t payload() const { return payload_; }

private:
    enum class At { Size, Extension, SizeEnd, Data, DataCr, DataLf, Trailer, TrailerLine, TrailerEnd };
    At at_ = At::Size;
    std::uint64_t chunk_ = 0;
    std::uint64_t payload_ = 0;
    int digits_ = 0;
    Status status_ = Status::More;
};

}  // namespace nod::sink
