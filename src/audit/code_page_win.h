// Text in a Windows code page as UTF-8, by the system's own conversion:
// every code page the system knows, single-byte or not (866 Cyrillic, 936
// Chinese, 437 and 850 as well). Windows only (code_page_win.cpp).
#pragma once

#include <string>
#include <string_view>

namespace nod {

// The bytes read in `codePage`; a byte sequence the code page does not
// define becomes the system's replacement character.
std::string fromCodePage(std::string_view bytes, unsigned codePage);

}  // namespace nod
