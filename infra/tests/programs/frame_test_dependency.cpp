// A library of the project needed by the frame test user library.
extern "C" __attribute__((visibility("default"))) const char* voxmantleFrameTestDependency() { return "build"; }
