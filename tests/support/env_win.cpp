#include <stdlib.h>

#include "scoped.h"

namespace nodtest {

// An empty value removes the variable.
void putEnv(const std::string& name, const std::optional<std::string>& value) {
    ::_putenv_s(name.c_str(), value ? value->c_str() : "");
}

}  // namespace nodtest
