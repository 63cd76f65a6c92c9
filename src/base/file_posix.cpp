#include <unistd.h>

#include "base/wake.h"

namespace nod {

void File::close() {
    if (h_ != kNoHandle) ::close(static_cast<int>(h_));
    h_ = kNoHandle;
}

}  // namespace nod
