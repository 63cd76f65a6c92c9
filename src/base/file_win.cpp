/*
 * Closes handles and clears their inherit flag; resetting h_ makes a repeated close do nothing.
 */
#include <windows.h>

#include "base/file.h"
#include "base/win.h"

namespace nod {

void File::close() {
    if (h_ != kNoHandle) ::CloseHandle(win::handle(h_));
    h_ = kNoHandle;
}

bool keepFromChildren(NativeHandle h) { return ::SetHandleInformation(win::handle(h), HANDLE_FLAG_INHERIT, 0) != 0; }

}  // namespace nod
