// Start-up settings of the process, made first thing in main: standard
// streams that always lead somewhere, and no signal or console behaviour
// that could end or disturb the program.
#pragma once

namespace nod {

void prepareProcess();

}  // namespace nod
