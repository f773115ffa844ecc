// Fuzz target: the PSTN configuration reader on arbitrary file contents,
// through the whole load (parse, RelaxNG validation with the shipped schema,
// section readers, final checks).  The input is handed over as an in-memory
// file named by its /proc/self/fd path.
#include <telvaro/Logger.h>

#include <log4cplus/logger.h>
#include <telvaro/pstn/XmlConfig.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstdint>
#include <string>

namespace {

std::string s_strSchema;

// The schema shipped with the library: beside the build's bin/ folder in
// share/voxmantle/, or where VOXMANTLE_PSTN_SCHEMA names it.
std::string findSchema() {
    if (const char* szSchema = std::getenv("VOXMANTLE_PSTN_SCHEMA")) return szSchema;
    char szExe[4096];
    const ssize_t iLength = ::readlink("/proc/self/exe", szExe, sizeof(szExe) - 1);
    if (iLength <= 0) return "share/voxmantle/pstn-config.rng";
    std::string strDir(szExe, static_cast<std::size_t>(iLength));
    strDir = strDir.substr(0, strDir.rfind('/'));
    return strDir + "/../share/voxmantle/pstn-config.rng";
}

} // namespace

// No log output.  Assertions stay reports that let the load go on: the
// readers report some faults of a file through them (after the schema check
// most are out of reach; a section that fails inside an FXO or FAS group is
// not).
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    log4cplus::Logger::getRoot().setLogLevel(log4cplus::OFF_LOG_LEVEL);
    s_strSchema = findSchema();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* in_pData, size_t in_uiSize) {
    if (s_strSchema.empty()) LLVMFuzzerInitialize(nullptr, nullptr);
    const int iFd = ::memfd_create("pstn-config", 0);
    if (iFd < 0) return 0;
    std::size_t uiWritten = 0;
    while (uiWritten < in_uiSize) {
        const ssize_t iChunk = ::write(iFd, in_pData + uiWritten, in_uiSize - uiWritten);
        if (iChunk <= 0) break;
        uiWritten += static_cast<std::size_t>(iChunk);
    }
    const std::string strPath = "/proc/self/fd/" + std::to_string(iFd);
    Telvaro::Pstn::XmlConfig config;
    if (config.load(strPath.c_str(), s_strSchema.c_str())) {
        // A model that loaded must also write.
        std::string strDocument;
        config.writeXml(strDocument);
    }
    ::close(iFd);
    return 0;
}
