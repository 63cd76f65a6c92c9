// A pipe whose two ends close themselves and are never inherited by a
// child unless handed to it (pipe_linux.cpp: pipe2 with O_CLOEXEC, atomic).
#pragma once

#include "base/file.h"

namespace nod {

bool makePipe(File& readEnd, File& writeEnd);

}  // namespace nod
