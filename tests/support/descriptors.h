// How many descriptors this process holds open at the moment.
#pragma once

namespace nodtest {

int openDescriptors();

}  // namespace nodtest
