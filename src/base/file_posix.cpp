#include <unistd.h>

#include "base/file.h"

namespace nod {

void File::close() {
    if (h_ != kNoHandle) ::close(static_cast<int>(h_));
    h_ = kNoHandle;
}

}  // namespace nod
