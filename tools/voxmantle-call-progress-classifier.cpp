// voxmantle-call-progress-classifier: sets up a call-progress classifier for
// one tone set from a tone database and a tone package, and with --wav
// scans a WAV file, printing one line per tone detected:
//     <start s> <end s> <rule> <tone>
// (options and defaults: --help, or the class's header).  Exit status: 0
// when the set-up (and the scan) succeeded, 1 when not, 2 for a refused
// command line.
#include <telvaro/Logger.h>
#include <telvaro/media/PreconnectTonesClassifierAppImpl.h>

#include <iostream>

int main(int argc, char** argv) {
    Telvaro::Logger logger("voxmantle.media.tone.toneDetectorComputer.t");
    Telvaro::PreconnectTonesClassifierAppImpl app(logger, "voxmantle-call-progress-classifier");
    if (!app.initialize(argc, argv)) return 2;
    if (app.isHelpRequested()) {
        app.writeUsage(std::cout);
        return 0;
    }
    if (!app.run()) {
        std::cerr << "voxmantle-call-progress-classifier: the classifier could not be set up (see the log)" << std::endl;
        return 1;
    }
    if (!app.getWavFile().empty() && !app.scanAudioFile(app.getWavFile().c_str(), std::cout)) {
        std::cerr << "voxmantle-call-progress-classifier: cannot scan " << app.getWavFile() << std::endl;
        return 1;
    }
    return 0;
}
