/*
 * Appends JSON strings and numbers to a buffer that the caller owns; braces, commas and colons are
 * the caller's part. Existing text in the buffer is never changed, so calls can be chained on one
 * string. Numbers go through std::to_chars, which ignores the locale, so the decimal sign is
 * always a point.
 */
#include "records/json.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "base/utf8.h"

namespace nod::json {

void appendString(std::string& out, std::string_view s) {
    static constexpr char hex[] = "0123456789abcdef";
    out.push_back('"');
    std::size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 0x80) {
            char32_t cp;
            std::size_t n = utf8::decode(s, i, cp);
            if (n == 0) {
                out += "\\ufffd";
                ++i;
            } else if (cp == 0x2028 || cp == 0x2029) {
                out += cp == 0x2028 ? "\\u2028" : "\\u2029";
                // Both of these code points take three bytes in UTF-8.
                i += 3;
            } else {
                out.append(s.substr(i, n));
                i += n;
            }
            continue;
        }
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '<': out += "\\u003c"; break;
            case '>': out += "\\u003e"; break;
            case '&': out += "\\u0026"; break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out.push_back(hex[c >> 4]);
                    out.push_back(hex[c & 0x0f]);
                } else {
                    out.push_back(static_cast<char>(c));
                }
        }
        ++i;
    }
    out.push_back('"');
}

void appendDouble(std::string& out, double v) {
    if (!std::isfinite(v)) {
        out += "null";
        return;
    }
    char buf[64];
    double a = std::fabs(v);
    std::to_chars_result r;
    // Zero is named apart because it lies below 1e-6 and would otherwise get an exponent. The
    // fixed form in this range fits easily in buf.
    if (a == 0 || (a >= 1e-6 && a < 1e21)) {
        r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
        out.append(buf, r.ptr);
        return;
    }
    r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string_view t(buf, static_cast<std::size_t>(r.ptr - buf));
    // Exponent without a leading zero: 1e-07 becomes 1e-7.
    auto e = t.find('e');
    // Keeps everything through the exponent's sign, which to_chars always writes: "1.5e+21" splits
    // into "1.5e+" and "21".
    out.append(t.substr(0, e + 2));
    auto digits = t.substr(e + 2);
    while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
    out.append(digits);
}

void appendInt(std::string& out, std::int64_t v) {
    // The longest value, the lowest 64-bit one, takes 20 characters with its sign.
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

}  // namespace nod::json
