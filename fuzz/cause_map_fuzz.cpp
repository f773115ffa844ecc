// Fuzz target: a SIP <--> ISDN cause-map file through the whole load (raw
// logging of lines of any length, document-type refusal, parse, RelaxNG
// validation with the shipped schema, both sections with their range
// checks).  A table that loads must answer every look-up within range.
#include <telvaro/ParameterTrie.h>
#include <telvaro/SipIsdnMappingConfig.h>

#include "FuzzSupport.h"

#include <log4cplus/logger.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

std::string s_strDir;

void removeScratch() {
    ::unlink((s_strDir + "/fuzz.xml").c_str());
    ::rmdir(s_strDir.c_str());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FuzzSupport::quietAndStrict();
    // The raw-file log is built (INFO on its logger) and goes nowhere.
    log4cplus::Logger::getRoot().removeAllAppenders();
    log4cplus::Logger::getInstance("voxmantle.call-engine.XmlSipIsdnMappingConfig")
        .setLogLevel(log4cplus::INFO_LOG_LEVEL);
    char szTemplate[] = "/tmp/voxmantle-cause-map-fuzz-XXXXXX";
    if (!::mkdtemp(szTemplate)) return 0;
    s_strDir = szTemplate;
    std::atexit(&removeScratch);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* in_pData, size_t in_uiSize) {
    if (s_strDir.empty()) LLVMFuzzerInitialize(nullptr, nullptr);
    if (s_strDir.empty()) return 0;
    const std::string strFile = s_strDir + "/fuzz.xml";
    {
        std::ofstream out(strFile, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(in_pData), static_cast<std::streamsize>(in_uiSize));
    }
    Telvaro::ParameterTrie config;
    config.setStringParameter("voxmantle.sipIsdnMessageMapping.config.file", strFile.c_str());
    config.setStringParameter("voxmantle.sipIsdnMessageMapping.config.schemaFile",
                              VOXMANTLE_CALLENG_MAPPING_DIR "/sip-isdn-mapping.rng");
    Telvaro::SipIsdnMappingConfig table;
    if (!table.configure(config)) {
        if (table.isConfigured()) FuzzSupport::invariantBroken();
        return 0;
    }
    for (unsigned int uiCause = 0; uiCause <= 130; ++uiCause) {
        const unsigned int uiCode = table.getSipResponseCode(uiCause);
        if (uiCode < 100 || uiCode > 699) FuzzSupport::invariantBroken();
    }
    for (unsigned int uiCode = 0; uiCode <= 700; uiCode += 7) {
        if (table.getIsdnCause(uiCode) > 127) FuzzSupport::invariantBroken();
    }
    return 0;
}
