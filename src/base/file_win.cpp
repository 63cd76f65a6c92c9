#include <windows.h>

#include "base/file.h"
#include "base/win.h"

namespace nod {

void File::close() {
    if (h_ != kNoHandle) ::CloseHandle(win::handle(h_));
    h_ = kNoHandle;
}

}  // namespace nod
