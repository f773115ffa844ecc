// A library loaded by base name in the loader tests that needs another
// library of the project: its static initialisation records, in the
// environment, which copy of that dependency the system loader gave it.
#include <cstdlib>

extern "C" const char* voxmantleFrameTestDependency();

namespace {
struct MarkDependency {
    MarkDependency() { ::setenv("VOXMANTLE_FRAMETESTUSER_DEPENDENCY", voxmantleFrameTestDependency(), 1); }
};
MarkDependency s_markDependency;
} // namespace
