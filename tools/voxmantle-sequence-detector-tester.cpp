// voxmantle-sequence-detector-tester: tries a sequence detector on annotated
// WAV files, each holding one CPA result annotation.  For every file given
// it prints one line on standard output:
//     <file> <CPA result> <p at the result> <p one second later> <p at the end>
// (the same values are logged at INFO).  Exit status: 0 when every file was
// tested, 1 when one could not be, 2 for a refused command line or script.
#include <telvaro/Logger.h>
#include <telvaro/ml/SeqDetectorTesterApplImpl.h>

#include <iostream>
#include <memory>

using Telvaro::MachineLearning::SeqDetectorTesterApplImpl;
using Telvaro::MachineLearning::SequenceDetector;

int main(int argc, char** argv) {
    SeqDetectorTesterApplImpl app(Telvaro::Logger("voxmantle.ml.SeqDetectorTesterApplImpl"),
                                  "voxmantle-sequence-detector-tester");
    app.addDefaultCmdLineOptions();
    if (!app.initialize(argc, argv)) return 2;
    if (app.isHelpRequested()) {
        app.writeUsage(std::cout);
        return 0;
    }
    if (!app.run()) {
        std::cerr << "cannot load the script \"sequence-detector-tester\"" << std::endl;
        return 2;
    }
    int iStatus = 0;
    for (const std::string& strFile : app.getInputFiles()) {
        const char* szResult = app.getCPAResultString(strFile.c_str());
        std::unique_ptr<SequenceDetector> pDetector(szResult ? app.createSeqDetector(szResult) : nullptr);
        SeqDetectorTesterApplImpl::FunctionHandle pFunction;
        if (pDetector && app.configureSeqDetectorOptions(*pDetector)) pFunction = app.getSeqDetectorInput(szResult);
        if (pFunction.isNull() || !app.testSeqDetectorOnFile(strFile.c_str(), pFunction, *pDetector, 0.0)) {
            std::cerr << strFile << ": not tested" << std::endl;
            iStatus = 1;
            continue;
        }
        const double T = app.getCpaResultTime();
        const double dLast = app.getProbabilities().empty() ? 0.0 : app.getProbabilities().back();
        std::cout << strFile << " " << szResult << " " << app.getProbability(T) << " " << app.getProbability(T + 1)
                  << " " << dLast << std::endl;
    }
    return iStatus;
}
