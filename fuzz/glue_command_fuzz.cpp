// Fuzz target: script lines for the call-engine simulator's glue.  Each
// line of the input is read as a script line (as a test's source would) and
// handed to an in-glue over a recording incoming leg and to an out-glue
// over a leg of the out-leg engine double, so every command word, the
// invite arguments and the custom hook see arbitrary text.  Assertions do
// not abort here: the glue reports "Not implemented" transfers through
// them by design.
#include <telvaro/CallEngineSimulator.h>

#include <callengines/SimCallEngines.h>

#include <log4cplus/logger.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>

namespace {

Telvaro::Sim::SimJournal* s_pJournal = nullptr;
Telvaro::Sim::SimOutLegEngine* s_pEngine = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    log4cplus::Logger::getRoot().setLogLevel(log4cplus::OFF_LOG_LEVEL);
    // Live for the whole run (the engine's thread with them).
    s_pJournal = new Telvaro::Sim::SimJournal;
    s_pEngine = new Telvaro::Sim::SimOutLegEngine(*s_pJournal);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* in_pData, size_t in_uiSize) {
    if (!s_pEngine) LLVMFuzzerInitialize(nullptr, nullptr);
    using namespace Telvaro;
    const std::string strInput(reinterpret_cast<const char*>(in_pData), in_uiSize);
    MyInTestGlue inGlue(new Sim::SimInCallLeg(*s_pJournal, "in"), nullptr);
    MyOutTestGlue outGlue;
    outGlue.setOutCallLeg(s_pEngine->getOutCallLeg(new MyCallOutInterface(nullptr), "out"));
    std::istringstream lines(strInput);
    std::string strLine;
    while (std::getline(lines, strLine)) {
        std::istringstream line(strLine);
        std::unique_ptr<TestInstruction> pInstruction(TestInstruction::newFromStream(line));
        if (pInstruction) {
            inGlue.eatInstruction(*pInstruction);
            outGlue.eatInstruction(*pInstruction);
        }
        // The raw line too, as a user instruction.
        const UserTestInstruction raw(strLine);
        inGlue.eatInstruction(raw);
        outGlue.eatInstruction(raw);
    }
    s_pJournal->clear();
    return 0;
}
