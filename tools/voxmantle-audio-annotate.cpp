// voxmantle-audio-annotate: annotates a WAV file with a network (see NNetAudioAnnotateApplImpl.h).
#include <telvaro/NNetAudioAnnotateApplImpl.h>

int main(int argc, char** argv) { return Telvaro::NeuralNetwork::AudioAnnotateApplication::runProgram(argc, argv); }
