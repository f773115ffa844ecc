// Disconnect supervision of analog lines and its named disconnect detectors.
#include <telvaro/pstn/AnalogDisconnectSupervisionConfig.h>

#include <telvaro/Logger.h>
#include <telvaro/pstn/ModelConventions.h>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.pstn.config.AnalogDisconnectSupervisionConfig")

namespace Telvaro {
namespace Pstn {

namespace {

// The pieces of in_strText between separators, empty ones kept; the empty
// text gives none.
std::vector<std::string> splitKeepingEmpty(const std::string& in_strText, char in_cSeparator) {
    // Examples: "a,,b" on ',' gives "a", "", "b"; "a," gives "a" and ""; "," gives two empty
    // pieces; "abc" gives "abc".
    std::vector<std::string> vPieces;
    if (in_strText.empty()) return vPieces;
    std::string::size_type uiStart = 0;
    for (;;) {
        // Each search starts one past the previous separator, so every separator ends exactly one
        // piece.
        const std::string::size_type uiEnd = in_strText.find(in_cSeparator, uiStart);
        if (uiEnd == std::string::npos) {
            vPieces.push_back(in_strText.substr(uiStart));
            return vPieces;
        }
        vPieces.push_back(in_strText.substr(uiStart, uiEnd - uiStart));
        uiStart = uiEnd + 1;
    }
}

} // namespace

// ------------------------------------------------------------- detector ---

AnalogDisconnectDetectorConfig::AnalogDisconnectDetectorConfig() {}

AnalogDisconnectDetectorConfig::~AnalogDisconnectDetectorConfig() {}

// Items are split on ',', and each item split on '/' must give one field (paired with an empty
// second part) or two. Example: "a/b,c" yields ("a","b") and ("c",""). An empty item yields no
// field and fails, so "a,,b" and "a," are rejected, as is "a/b/c". An empty text yields an empty,
// valid sequence, while null fails.
bool AnalogDisconnectDetectorConfig::parseSequence(const char* in_szSequence) {
    const Logger& logger = *fileScopeLogger();
    TELVARO_TRACE_SCOPE(logger, "AnalogDisconnectDetectorConfig::parseSequence");
    // Cleared first so a result never mixes with an earlier parse.
    m_vecSequence.clear();
    bool bValid = in_szSequence != nullptr;
    if (bValid) {
        for (const std::string& strItem : splitKeepingEmpty(in_szSequence, ',')) {
            const std::vector<std::string> vFields = splitKeepingEmpty(strItem, '/');
            if (vFields.size() == 1) {
                m_vecSequence.emplace_back(vFields[0], std::string());
            } else if (vFields.size() == 2) {
                m_vecSequence.emplace_back(vFields[0], vFields[1]);
            } else {
                bValid = false;
                break;
            }
        }
    }
    if (!bValid) {
        // Items stored before the bad one are dropped too, so a false return always leaves the
        // sequence empty.
        m_vecSequence.clear();
        logModelLine(logger, ERROR_LOG_LEVEL, TELVARO_PSTN_HERE,
                     [](std::ostream& out) { out << "Invalid sequence for disconnect supervison"; });
        return false;
    }
    return true;
}

// ---------------------------------------------------------- supervision ---

AnalogDisconnectSupervisionConfig::AnalogDisconnectSupervisionConfig()
    : m_mapDetectors(100), m_bRingCadenceDetectorActive(false), m_uiRingCadenceOffDelayMs(0) {}

AnalogDisconnectSupervisionConfig::~AnalogDisconnectSupervisionConfig() {}

// A null pointer fails the assertion. Otherwise the detector is owned by a handle and filed under
// its name. If the name is already present, the first detector is kept, an error is logged and
// false is returned.
bool AnalogDisconnectSupervisionConfig::addDisconnectDetector(AnalogDisconnectDetectorConfig* pDetectorConfig) {
    const Logger& logger = *fileScopeLogger();
    if (!modelAssert(pDetectorConfig != nullptr, "!pDetectorConfig.isNull()", logger, TELVARO_PSTN_HERE)) return false;
    TSHandle<AnalogDisconnectDetectorConfig> hNew(pDetectorConfig);  // owned from here on
    // Copied before insertion, since it serves both as the map key and in the log lines.
    const std::string strName = hNew->getName();
    logModelLine(logger, DEBUG_LOG_LEVEL, TELVARO_PSTN_HERE,
                 [&](std::ostream& out) { out << "adding disconnect detector " << strName; });
    if (!m_mapDetectors.try_emplace(strName, hNew).second) {
        logModelLine(logger, ERROR_LOG_LEVEL, TELVARO_PSTN_HERE,
                     [&](std::ostream& out) { out << "failed to add disconnect detector config : " << strName; });
        return false;  // hNew was the only owner: the detector goes here
    }
    return true;
}

} // namespace Pstn
} // namespace Telvaro
