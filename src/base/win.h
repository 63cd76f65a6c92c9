// Small helpers of the Windows files: wide strings for the system calls.
// Included only by the Windows files (*_win.cpp and the Windows tests).
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "base/wake.h"
#include "base/wide.h"

namespace nod::win {

inline std::wstring wide(std::string_view s) {
    auto u = utf8ToUtf16(s);
    return std::wstring(u.begin(), u.end());
}

inline std::string narrow(std::wstring_view s) { return utf16ToUtf8(std::u16string(s.begin(), s.end())); }

inline HANDLE handle(NativeHandle h) { return reinterpret_cast<HANDLE>(h); }
inline NativeHandle native(HANDLE h) {
    return h == nullptr || h == INVALID_HANDLE_VALUE ? kNoHandle : reinterpret_cast<NativeHandle>(h);
}

// An environment variable, or empty text.
inline std::string env(const wchar_t* name) {
    DWORD n = ::GetEnvironmentVariableW(name, nullptr, 0);
    if (n == 0) return {};
    std::wstring v(n, L'\0');
    n = ::GetEnvironmentVariableW(name, v.data(), n);
    v.resize(n);
    return narrow(v);
}

}  // namespace nod::win
