// voxmantle-nnet-test: tests a network (see NNetTesterApplication.h).
#include <telvaro/NNetTesterApplication.h>

int main(int argc, char** argv) { return Telvaro::NeuralNetwork::TesterApplication::runProgram(argc, argv); }
