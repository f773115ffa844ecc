// voxmantle-nnet-train: trains a network (see NNetTrainerApplication.h).
#include <telvaro/NNetTrainerApplication.h>

int main(int argc, char** argv) { return Telvaro::NeuralNetwork::TrainerApplication::runProgram(argc, argv); }
