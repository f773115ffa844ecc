// A stand-in for the frame test dependency, planted in a working directory
// by the loader tests: it has the dependency's symbol, and its constructor
// leaves a marker file in the working directory when it is ever loaded.
#include <fcntl.h>
#include <unistd.h>

extern "C" __attribute__((visibility("default"))) const char* voxmantleFrameTestDependency() { return "planted"; }

__attribute__((constructor)) static void markPlantedLoaded() {
    const int iFd = ::open("planted-library-loaded", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (iFd != -1) ::close(iFd);
}
