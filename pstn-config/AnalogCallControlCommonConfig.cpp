// What FXO and FXS configurations share, including the applied-line steps.
#include <telvaro/pstn/AnalogCallControlCommonConfig.h>

#include <telvaro/Logger.h>
#include <telvaro/pstn/AnalogInterfaceConfig.h>
#include <telvaro/pstn/BoardConfig.h>
#include <telvaro/pstn/ModelConventions.h>

#include <cstring>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.pstn.config.AnalogCallControlCommonConfig")

namespace Telvaro {
namespace Pstn {

// Both fields start at 0. The XML reader sets the ID and also sets the minimum on-hook duration,
// which it requires to be nonzero.
AnalogCallControlCommonConfig::AnalogCallControlCommonConfig() : m_uiID(0), m_uiMinimumOnHookDurationMs(0) {}

AnalogCallControlCommonConfig::~AnalogCallControlCommonConfig() {}

// Each check that fails logs through modelAssert and returns false before io_vecApplied is
// touched, so a handle is appended only when it and its board config are both non-null. No
// duplicate check is made: applying the same interface twice appends it twice.
bool AnalogCallControlCommonConfig::applyToAnalogInterface(const Logger& in_logger,
                                                           AppliedInterfaceVector& io_vecApplied,
                                                           const TSHandle<AnalogInterfaceConfig>& in_hAnalogInterface,
                                                           const char* in_szToConfigText,
                                                           const ModelSourceLocation& in_where) const {
    if (!modelAssert(!in_hAnalogInterface.isNull(), "!in_hAnalogInterface.isNull()", in_logger, in_where))
        return false;
    const LimitedObjPtr<const BoardConfig> pBoardConfig = in_hAnalogInterface->getBoardConfig();
    if (!modelAssert(!pBoardConfig.isNull(), "!in_hAnalogInterface->getBoardConfig().isNull()", in_logger, in_where))
        return false;
    // in_szToConfigText is streamed straight between the interface ID and this config's ID, so it
    // must carry its own spacing and label.
    logModelLine(in_logger, DEBUG_LOG_LEVEL, in_where, [&](std::ostream& out) {
        out << "adding board= " << pBoardConfig->getID() << ", interface= " << in_hAnalogInterface->getID()
            << in_szToConfigText << getID();
    });
    io_vecApplied.push_back(in_hAnalogInterface);
    return true;
}

// A linear scan that compares unique IDs as C strings. A null query ID fails the assertion and
// yields false, as does an empty vector. Entries are dereferenced without a check; this holds
// because applyToAnalogInterface admits only non-null handles.
bool AnalogCallControlCommonConfig::isAppliedToOneOf(const Logger& in_logger,
                                                     const AppliedInterfaceVector& in_vecApplied,
                                                     const char* in_szInterfaceuniqueId,
                                                     const ModelSourceLocation& in_where) {
    if (!modelAssert(in_szInterfaceuniqueId != nullptr, "in_szInterfaceuniqueId != NULL", in_logger, in_where))
        return false;
    for (const TSHandle<AnalogInterfaceConfig>& hAnalogInterface : in_vecApplied) {
        const char* szUniqueId = hAnalogInterface->getUniqueId(false);
        // An interface with no unique ID is skipped, since strcmp must not be given a null
        // pointer.
        if (szUniqueId && std::strcmp(szUniqueId, in_szInterfaceuniqueId) == 0) return true;
    }
    return false;
}

} // namespace Pstn
} // namespace Telvaro
