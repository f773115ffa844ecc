// A library loaded by base name in the loader tests: loading it runs its
// static initialisation, which leaves a mark in the environment.
#include <cstdlib>

extern "C" __attribute__((visibility("default"))) int voxmantleFrameTestLibMarker() { return 4242; }

namespace {
struct MarkLoaded {
    MarkLoaded() { ::setenv("VOXMANTLE_FRAMETESTLIB_LOADED", "yes", 1); }
};
MarkLoaded s_markLoaded;
} // namespace
