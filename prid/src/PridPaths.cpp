#include "PridPaths.h"

#include <cstdlib>

namespace PridPaths {

std::string root() {
    const char* sz = std::getenv("VGWPRID_ROOT");
    return sz ? std::string(sz) : std::string();
}

std::string path(const char* in_szFixed) { return root() + in_szFixed; }

} // namespace PridPaths
