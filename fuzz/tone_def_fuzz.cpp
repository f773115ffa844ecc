// Fuzz target: the tone-definition language.  The input, up to its first NUL
// byte, is parsed as a tone text and as a tolerance text.  A tone that
// parses must write, and must walk at most 255 elements.
#include <telvaro/media/ToneDefParser.h>

#include <log4cplus/logger.h>

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    log4cplus::Logger::getRoot().setLogLevel(log4cplus::OFF_LOG_LEVEL);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* in_pData, size_t in_uiSize) {
    static const bool s_bInit = (LLVMFuzzerInitialize(nullptr, nullptr), true);
    (void)s_bInit;
    const std::string strText(reinterpret_cast<const char*>(in_pData), in_uiSize);
    using namespace Telvaro::Media;
    ToneDefSetImpl set;
    set.setDefaultDurationTolerance(Tolerance(-10, 10, true));
    ToneDefImpl tone;
    tone.setName("fuzz");
    ToneDefParser parser;
    if (parser.parse(set, tone, strText.c_str(), 1)) {
        std::ostringstream out;
        tone.write(out);
        unsigned long ulElements = 0;
        for (ToneDef::const_iterator it = static_cast<const ToneDef&>(tone).begin();
             it != static_cast<const ToneDef&>(tone).end(); ++it)
            ulElements += (*it)->getNumRepetition() * (*it)->size();
        if (ulElements == 0 || ulElements > ToneDefParser::s_ulMAX_ELEMENTS) __builtin_trap();
    }
    Tolerance tolerance;
    parser.parseTolerance(tolerance, strText.c_str(), 1);
    return 0;
}
