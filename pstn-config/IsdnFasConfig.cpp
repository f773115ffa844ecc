// A FAS group and the spans it applies to.
#include <telvaro/pstn/IsdnFasConfig.h>

#include <telvaro/Logger.h>
#include <telvaro/pstn/DigitalInterfaceConfig.h>
#include <telvaro/pstn/ModelConventions.h>

#include <cstring>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.pstn.config.IsdnFasConfig")

namespace Telvaro {
namespace Pstn {

IsdnFasConfig::IsdnFasConfig() {}

IsdnFasConfig::~IsdnFasConfig() {}

// Adds the span only if the handle is non-null, the span has a unique id and it has a D-channel.
// On any failure the list is left unchanged and false is returned. The same span is not checked
// for twice, so adding it twice stores it twice.
bool IsdnFasConfig::addApplyToDigitalInterface(TSHandle<DigitalInterfaceConfig> in_hDigitalInterface) {
    const Logger& logger = *fileScopeLogger();
    if (!modelAssert(!in_hDigitalInterface.isNull(), "!in_hDigitalInterface.isNull()", logger, TELVARO_PSTN_HERE))
        return false;
    // A span outside any board has no id and could never be matched.
    const char* szUniqueId = in_hDigitalInterface->getUniqueId(false);
    if (!szUniqueId) return false;
    // A span in a FAS group must carry its own D-channel, so a span without one is refused with an
    // error log.
    if (!in_hDigitalInterface->hasDChannel()) {
        logModelLine(logger, ERROR_LOG_LEVEL, TELVARO_PSTN_HERE, [&](std::ostream& out) {
            out << "failed to apply ISDN configuration to interface " << szUniqueId
                << "because the interface does not have a D-Channel.";
        });
        return false;
    }
    logModelLine(logger, DEBUG_LOG_LEVEL, TELVARO_PSTN_HERE, [&](std::ostream& out) {
        out << "adding interface=" << szUniqueId << " to ISDN config ID=" << getID();
    });
    m_vecApplyToDigitalInterfaces.push_back(in_hDigitalInterface);
    return true;
}

// Stops at the first span that is refused. Spans added before it stay in the group, so a false
// result can leave the group partly filled. An empty vector returns true.
bool IsdnFasConfig::addApplyToDigitalInterfaceVector(const DigitalInterfaceVector& in_vecDigitalInterface) {
    for (const TSHandle<DigitalInterfaceConfig>& hDigitalInterface : in_vecDigitalInterface)
        if (!addApplyToDigitalInterface(hDigitalInterface)) return false;
    return true;
}

// A linear scan that compares unique ids by string content, not by handle. Spans whose id reads
// null at lookup time are skipped. A null argument fails the model assert and returns false.
bool IsdnFasConfig::isAppliedToInterface(const char* in_szInterfaceuniqueId) const {
    if (!modelAssert(in_szInterfaceuniqueId != nullptr, "in_szInterfaceuniqueId != NULL", *fileScopeLogger(),
                     TELVARO_PSTN_HERE))
        return false;
    for (const TSHandle<DigitalInterfaceConfig>& hDigitalInterface : m_vecApplyToDigitalInterfaces) {
        const char* szUniqueId = hDigitalInterface->getUniqueId(false);
        if (szUniqueId && std::strcmp(szUniqueId, in_szInterfaceuniqueId) == 0) return true;
    }
    return false;
}

} // namespace Pstn
} // namespace Telvaro
