// The pieces of our JSON writer: exact escaping and number forms.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace nod::json {

// Appends `s` as a JSON string, quotes included. <, >, & and U+2028/U+2029
// are escaped; every byte that is not part of valid UTF-8 becomes \ufffd.
void appendString(std::string& out, std::string_view s);
// Shortest form that reads back to the same value; no exponent between
// 1e-6 and 1e21, no fraction for whole values. NaN and infinities, which no
// measurement produces, are written as null so that the text stays JSON.
void appendDouble(std::string& out, double v);
void appendInt(std::string& out, std::int64_t v);

}  // namespace nod::json
