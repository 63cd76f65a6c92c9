#include "speed/upload_ack.h"

#include <limits>
#include <nlohmann/json.hpp>
#include <string>

#include "base/ascii.h"

namespace nod {

namespace {

// Key comparison with JSON decoding's case folding: ASCII letters in any
// case, and the two non-ASCII letters that fold onto ASCII ones (the Kelvin
// sign onto k, the long s onto s).
bool foldEquals(std::string_view key, std::string_view name) {
    std::size_t i = 0;
    for (char want : name) {
        if (i >= key.size()) return false;
        auto c = static_cast<unsigned char>(key[i]);
        if (c < 0x80) {
            if (asciiLower(static_cast<char>(c)) != want) return false;
            ++i;
        } else if (want == 'k' && key.substr(i, 3) == "\xE2\x84\xAA") {
            i += 3;
        } else if (want == 's' && key.substr(i, 2) == "\xC5\xBF") {
            i += 2;
        } else {
            return false;
        }
    }
    return i == key.size();
}

// Walks the members of the top-level object in document order.
class AckReader : public nlohmann::json_sax<nlohmann::json> {
public:
    UploadAck ack;
    bool bad = false;

    bool null() override { return scalar(Kind::Other); }
    bool boolean(bool v) override {
        flag_ = v;
        return scalar(Kind::Bool);
    }
    bool number_integer(number_integer_t v) override {
        int_ = v;
        return scalar(Kind::Int);
    }
    bool number_unsigned(number_unsigned_t v) override {
        if (v > static_cast<number_unsigned_t>(std::numeric_limits<std::int64_t>::max())) return scalar(Kind::Other);
        int_ = static_cast<std::int64_t>(v);
        return scalar(Kind::Int);
    }
    bool number_float(number_float_t, const string_t&) override { return scalar(Kind::Other); }
    bool string(string_t&) override { return scalar(Kind::Other); }
    bool binary(binary_t&) override { return scalar(Kind::Other); }
    bool start_object(std::size_t) override {
        if (depth_ == 0) {
            sawObject_ = true;
        } else if (depth_ == 1) {
            member(Kind::Other);
        }
        ++depth_;
        return true;
    }
    bool end_object() override {
        --depth_;
        return true;
    }
    bool start_array(std::size_t) override {
        if (depth_ == 1) member(Kind::Other);
        if (depth_ == 0) bad = true;
        ++depth_;
        return true;
    }
    bool end_array() override {
        --depth_;
        return true;
    }
    bool key(string_t& k) override {
        if (depth_ == 1) key_ = k;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        bad = true;
        return false;
    }
    bool isObject() const { return sawObject_; }

private:
    enum class Kind { Bool, Int, Other };

    bool scalar(Kind k) {
        if (depth_ == 0) bad = true;  // the top-level value is not an object
        else if (depth_ == 1) member(k);
        return true;
    }
    void member(Kind k) {
        if (foldEquals(key_, "ok")) {
            if (k != Kind::Bool) bad = true;
            else ack.OK = flag_;
        } else if (foldEquals(key_, "bytes")) {
            if (k != Kind::Int) bad = true;
            else ack.Bytes = int_;
        }
    }

    int depth_ = 0;
    bool sawObject_ = false;
    std::string key_;
    bool flag_ = false;
    std::int64_t int_ = 0;
};

}  // namespace

std::optional<UploadAck> decodeUploadAck(std::string_view text) {
    // Exactly one JSON value with white space around it: the decoder would
    // pass over a byte-order mark, so that is refused first.
    auto first = text.find_first_not_of(" \t\r\n");
    if (first != std::string_view::npos && text[first] != '{') return std::nullopt;
    AckReader reader;
    bool ok = nlohmann::json::sax_parse(text.begin(), text.end(), &reader, nlohmann::json::input_format_t::json, true);
    if (!ok || reader.bad || !reader.isObject()) return std::nullopt;
    return reader.ack;
}

}  // namespace nod
