// The ISDN settings shared by FAS and NFAS groups.
#include <telvaro/pstn/IsdnCommonConfig.h>

#include <telvaro/Logger.h>

// Log messages from this file are filed under the category string given here.
TELVARO_FILE_SCOPE_LOGGER("voxmantle.pstn.config.IsdnCommonConfig")

namespace Telvaro {
namespace Pstn {

// Each enumerated setting starts at the zero value of its type and the ID starts at 0. Restart is
// on, tones are generated as needed with the progress indicator, and caller name is disabled with
// no facility delay.
IsdnCommonConfig::IsdnCommonConfig()
    : m_uiID(0),
      m_eTermination(static_cast<Termination>(0)),
      m_eSwitchVariant(static_cast<SwitchVariant>(0)),
      m_eBChannelNegotiation(static_cast<BChannelNegotiation>(0)),
      m_bInitiateRestartProcedure(true),
      m_eInbandProgressTonesGeneration(eAS_NEEDED),
      m_eInbandProgressTonesIndicator(ePROGRESS),
      m_eCallerNameLocation(eDISABLED),
      m_iWaitFacilityDelayMs(0) {}

IsdnCommonConfig::~IsdnCommonConfig() {}

} // namespace Pstn
} // namespace Telvaro
