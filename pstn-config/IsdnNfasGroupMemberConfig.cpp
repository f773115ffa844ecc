// One span of an NFAS group.
#include <telvaro/pstn/IsdnNfasGroupMemberConfig.h>

#include <telvaro/Logger.h>
#include <telvaro/pstn/DigitalInterfaceConfig.h>
#include <telvaro/pstn/ModelConventions.h>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.pstn.config.IsdnNfasGroupMemberConfig")

namespace Telvaro {
namespace Pstn {

IsdnNfasGroupMemberConfig::IsdnNfasGroupMemberConfig()
    : m_uiNfasInterfaceID(0), m_eDChannelMode(static_cast<DChannelMode>(0)) {}

IsdnNfasGroupMemberConfig::~IsdnNfasGroupMemberConfig() {}

// Checks the span against the member's current D-channel mode, so the mode must be set before this
// call. The stored span is replaced only on success; on failure the earlier span, if any, stays.
bool IsdnNfasGroupMemberConfig::setInterfaceMember(TSHandle<DigitalInterfaceConfig> in_hInterfaceConfig) {
    const Logger& logger = *fileScopeLogger();
    if (!modelAssert(!in_hInterfaceConfig.isNull(), "!in_hInterfaceConfig.isNull()", logger, TELVARO_PSTN_HERE))
        return false;
    // A span outside any board has no id: its group could never name it.
    const char* szUniqueId = in_hInterfaceConfig->getUniqueId(false);
    if (!szUniqueId) return false;
    const bool bHasDChannel = in_hInterfaceConfig->hasDChannel();
    // A member in any mode other than eDISABLED needs a span with its own D-channel. Without one,
    // it is refused.
    if (m_eDChannelMode != eDISABLED && !bHasDChannel) {
        logModelLine(logger, ERROR_LOG_LEVEL, TELVARO_PSTN_HERE, [&](std::ostream& out) {
            out << "failed to add interface " << szUniqueId
                << " to NFAS group because the interface does not have a D-Channel to play the role of PRIMARY or "
                   "BACKUP interface.";
        });
        return false;
    }
    // A member in eDISABLED mode must use a span with no D-channel in its physical configuration,
    // so the mode and the hardware setting cannot disagree.
    if (m_eDChannelMode == eDISABLED && bHasDChannel) {
        logModelLine(logger, ERROR_LOG_LEVEL, TELVARO_PSTN_HERE, [&](std::ostream& out) {
            out << "failed to add interface " << szUniqueId
                << " to NFAS group as a slave because the D-Channel Mode of the interface is set to DISABLED, but "
                   "the D-Channel is ENABLED in the physical configuration.";
        });
        return false;
    }
    logModelLine(logger, DEBUG_LOG_LEVEL, TELVARO_PSTN_HERE, [&](std::ostream& out) {
        out << "adding interface=" << szUniqueId << " to ISDN NFAS group nfasInterfaceID=" << m_uiNfasInterfaceID;
    });
    m_hInterfaceMember = in_hInterfaceConfig;
    return true;
}

} // namespace Pstn
} // namespace Telvaro
