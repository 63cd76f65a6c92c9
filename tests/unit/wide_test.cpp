// UTF-8 and UTF-16, the text of the system calls of Windows.
#include <gtest/gtest.h>

#include "base/wide.h"

namespace {

TEST(Text, Utf16ForTheSystemCallsOfWindows) {
    const std::string text = "Conexi\xc3\xb3n \xe2\x82\xac \xf0\x9f\x93\xb6";  // ó, €, a signal emoji
    std::u16string wide = nod::utf8ToUtf16(text);
    EXPECT_EQ(wide, u"Conexi\u00f3n \u20ac \U0001F4F6");
    EXPECT_EQ(nod::utf16ToUtf8(wide), text);
    EXPECT_EQ(nod::utf8ToUtf16("a\377b"), u"a\ufffdb");
    EXPECT_EQ(nod::utf16ToUtf8(std::u16string{u'a', char16_t(0xD800), u'b'}), "a\ufffdb");
}

}  // namespace
