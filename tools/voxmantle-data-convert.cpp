// voxmantle-data-convert: converts pattern files (see MLDataConvertApplication.h).
#include <telvaro/MLDataConvertApplication.h>

int main(int argc, char** argv) { return Telvaro::MachineLearning::DataConvertApplication::runProgram(argc, argv); }
