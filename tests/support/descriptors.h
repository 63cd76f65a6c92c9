// How many descriptors (on Windows, handles) this process holds open at
// the moment.
#pragma once

namespace nodtest {

// -1 when the system does not tell (wine).
int openDescriptors();

}  // namespace nodtest
