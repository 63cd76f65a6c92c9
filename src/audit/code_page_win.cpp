/*
 * Converts by way of UTF-16, asking the system twice: once for the length, once for the text. Any
 * failure gives an empty string.
 */
#include "audit/code_page_win.h"

#include <climits>

#include "base/wide.h"
#include "base/win.h"

namespace nod {

std::string fromCodePage(std::string_view bytes, unsigned codePage) {
    // The system call takes its length as an int and rejects zero.
    if (bytes.empty() || bytes.size() > static_cast<std::size_t>(INT_MAX)) return {};
    const int n = static_cast<int>(bytes.size());
    const int wide = ::MultiByteToWideChar(codePage, 0, bytes.data(), n, nullptr, 0);
    if (wide <= 0) return {};
    std::u16string text(static_cast<std::size_t>(wide), u'\0');
    if (::MultiByteToWideChar(codePage, 0, bytes.data(), n, reinterpret_cast<wchar_t*>(text.data()), wide) != wide)
        return {};
    return utf16ToUtf8(text);
}

}  // namespace nod
