/*
 * Reads an upload request's head, follows its chunked framing, works out how long a body may take
 * and builds the replies, with no socket or clock of its own. The caller gathers bytes and passes
 * them to readHead from the first one until the status is no longer More; the body then starts at
 * head.size. A chunked body goes piece by piece through ChunkedLength::feed, which remembers its
 * place between calls, while a body of known length is counted by the caller. Payload is counted
 * and not stored.
 */
#include "upload_sink/upload.h"

#include "base/ascii.h"

#include <algorithm>
#include <cstdio>

namespace nod::sink {

// Seconds from the start at which a body with this many bytes falls behind. With a grace of 5 s
// and 1,000,000 bytes a second, 2,000,000 bytes give 5 + 2 = 7. The rate must be above zero.
double behindAfter(Pace pace, std::uint64_t received) {
    return pace.graceSeconds + static_cast<double>(received) / pace.bytesPerSecond;
}

namespace {

// The length is in bytes, not letters: an accented letter takes two in UTF-8. The connection is
// announced as closing because the sink answers once and ends it.
std::string reply(const char* status, const char* type, const std::string& body) {
    return std::string("HTTP/1.1 ") + status + "\r\nContent-Type: " + type +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

}  // namespace

// The size limit in the TooLarge text is written out and not taken from kMaxBody, so the two have
// to be changed together.
std::string refusalReply(Refusal refusal, Pace pace) {
    const char* text = "text/plain; charset=utf-8";
    switch (refusal) {
        case Refusal::Bad: return reply("400 Bad Request", text, "Solicitud no válida");
        case Refusal::TooLarge: return reply("413 Content Too Large", text, "Carga demasiado grande (máximo 4 MiB)");
        case Refusal::TooSlow: break;
    }
    char rate[32];
    // Bytes a second to megabits a second: 250,000 * 8 / 1e6 is shown as 2.0, then as 2,0 with the
    // decimal comma of the Spanish text.
    std::snprintf(rate, sizeof rate, "%.1f", pace.bytesPerSecond * 8 / 1e6);
    std::string shown = rate;
    std::replace(shown.begin(), shown.end(), '.', ',');
    return reply("408 Request Timeout", text, "Subida demasiado lenta para medirla (mínimo " + shown + " Mbit/s)");
}

// The keys and value kinds are those decodeUploadAck accepts: a boolean and an integer literal.
std::string acknowledgement(std::uint64_t bytes) {
    return reply("200 OK", "application/json", "{\"ok\":true,\"bytes\":" + std::to_string(bytes) + "}");
}

namespace {

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// A decimal length of at most 19 digits (it fits in 64 bits), or -1.
long long decimal(std::string_view s) {
    if (s.empty() || s.size() > 19) return -1;
    long long n = 0;
    for (char c : s) {
        // Signs and inner blanks are refused too: "+5" and "5 5" both give -1.
        if (c < '0' || c > '9') return -1;
        n = n * 10 + (c - '0');
    }
    return n;
}

// For 'B' the result is 'b' - 'a' + 10 = 11. The -1 for other characters is how feed() notices the
// end of a chunk size.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = asciiLower(c);
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

Head readHead(std::string_view bytes) {
    Head head;
    const std::size_t end = bytes.find("\r\n\r\n");
    if (end == std::string_view::npos) {
        head.status = bytes.size() < kMaxHead ? HeadStatus::More : HeadStatus::Bad;
        return head;
    }
    head.size = end + 4;
    // Set in advance, so that each early return below refuses the request unless it says
    // otherwise.
    head.status = HeadStatus::Bad;
    if (head.size > kMaxHead) return head;
    // Keeps the CRLF of the last line, so every search for a line end below succeeds. "POST /
    // HTTP/1.1" with no fields has end 15 and rest 17 bytes long, which leaves nothing for the
    // loop.
    std::string_view rest = bytes.substr(0, end + 2);
    const std::size_t lineEnd = rest.find("\r\n");
    const std::string_view line = rest.substr(0, lineEnd);
    rest.remove_prefix(lineEnd + 2);
    if (!line.starts_with("POST /") || !(line.ends_with(" HTTP/1.1") || line.ends_with(" HTTP/1.0"))) return head;

    long long length = -1;
    bool chunked = false, encoded = false;
    while (!rest.empty()) {
        const std::size_t next = rest.find("\r\n");
        const std::string_view field = rest.substr(0, next);
        rest.remove_prefix(next + 2);
        const std::size_t colon = field.find(':');
        if (colon == std::string_view::npos || colon == 0) return head;
        const std::string_view name = field.substr(0, colon);
        const std::string_view value = trim(field.substr(colon + 1));
        if (equalsIgnoringAsciiCase(name, "content-length")) {
            const long long n = decimal(value);
            // A repeated length passes only if it agrees: 5 and 5 are taken, 5 and 6 refused.
            if (n < 0 || (length >= 0 && n != length)) return head;
            length = n;
        } else if (equalsIgnoringAsciiCase(name, "transfer-encoding")) {
            if (encoded || !equalsIgnoringAsciiCase(value, "chunked")) return head;
            encoded = chunked = true;
        }
    }
    // Two statements of where the body ends could disagree, so having both is refused.
    if (chunked && length >= 0) return head;
    if (length > static_cast<long long>(kMaxBody)) {
        head.status = HeadStatus::TooLarge;
        return head;
    }
    head.status = HeadStatus::Ok;
    head.chunked = chunked;
    // With neither field the body is empty, and the sink acknowledges 0 bytes at once.
    head.length = length < 0 ? 0 : static_cast<std::uint64_t>(length);
    return head;
}

// A state machine that may be cut off at any byte and resumed by the next call.
// "5\r\nhello\r\n0\r\n\r\n" ends as Done with a payload of 5 and 15 bytes used. Once the status is
// not More it stays so, and later calls use nothing.
ChunkedLength::Status ChunkedLength::feed(std::string_view data, std::size_t& used) {
    std::size_t i = 0;
    const auto fail = [&](Status s) {
        used = i;
        return status_ = s;
    };
    while (status_ == Status::More && i < data.size()) {
        const char c = data[i];
        switch (at_) {
            case At::Size: {
                const int d = hexDigit(c);
                if (d >= 0) {
                    // Sixteen hex digits would pass 64 bits; any size over the
                    // largest body is refused long before.
                    if (++digits_ > 8) return fail(Status::TooLarge);
                    // "1a" gives 1 * 16 + 10 = 26. chunk_ is 0 when a size begins, because the
                    // previous chunk's data has counted it down.
                    chunk_ = chunk_ * 16 + static_cast<std::uint64_t>(d);
                    ++i;
                } else if (digits_ == 0) {
                    return fail(Status::Bad);
                } else {
                    // The byte is not consumed: the next turn reads it again as Extension, where a
                    // '\r' right after the size ends the line.
                    at_ = At::Extension;
                }
                break;
            }
            case At::Extension:
                if (c == '\r') at_ = At::SizeEnd;
                else if (c == '\n') return fail(Status::Bad);
                ++i;
                break;
            case At::SizeEnd:
                if (c != '\n') return fail(Status::Bad);
                ++i;
                // Judged by the announced size, before any of the chunk's data is counted.
                if (payload_ + chunk_ > kMaxBody) return fail(Status::TooLarge);
                at_ = chunk_ == 0 ? At::Trailer : At::Data;
                break;
            case At::Data: {
                // Takes the run in one go: with 1000 bytes due and 300 here, 700 remain for the
                // next call.
                const std::uint64_t take = std::min<std::uint64_t>(chunk_, data.size() - i);
                i += take;
                chunk_ -= take;
                payload_ += take;
                if (chunk_ == 0) at_ = At::DataCr;
                break;
            }
            case At::DataCr:
                if (c != '\r') return fail(Status::Bad);
                ++i;
                at_ = At::DataLf;
                break;
            case At::DataLf:
                if (c != '\n') return fail(Status::Bad);
                ++i;
                digits_ = 0;
                at_ = At::Size;
                break;
            case At::Trailer:  // the start of a trailer line, or the last CRLF
                ++i;
                // A '\r' at the start of a line means the empty line that closes the body;
                // anything else is a trailer field, skipped up to its '\n'.
                at_ = c == '\r' ? At::TrailerEnd : At::TrailerLine;
                break;
            case At::TrailerLine:
                ++i;
                if (c == '\n') at_ = At::Trailer;
                break;
            case At::TrailerEnd:
                if (c != '\n') return fail(Status::Bad);
                ++i;
                // Ends the loop, so bytes after the body are left out of `used`.
                status_ = Status::Done;
                break;
        }
    }
    used = i;
    return status_;
}

}  // namespace nod::sink
