// UTF-8 and UTF-16 text, for the system calls of Windows (wchar_t is 16
// bits there). Each invalid sequence becomes U+FFFD.
#pragma once

#include <string>
#include <string_view>

namespace nod {

std::u16string utf8ToUtf16(std::string_view s);
std::string utf16ToUtf8(std::u16string_view s);

}  // namespace nod
