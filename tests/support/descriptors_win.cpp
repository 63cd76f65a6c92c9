#include <windows.h>

#include "descriptors.h"

namespace nodtest {

// Windows has handles, sockets among them: the process's count of them.
// A process always holds some, so none is no answer: wine answers 0.
int openDescriptors() {
    DWORD n = 0;
    return ::GetProcessHandleCount(::GetCurrentProcess(), &n) && n > 0 ? static_cast<int>(n) : -1;
}

}  // namespace nodtest
