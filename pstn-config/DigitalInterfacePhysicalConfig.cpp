// Physical configuration of T1/E1 spans: line settings and the D-channel.
#include <telvaro/pstn/DigitalInterfacePhysicalConfig.h>

#include <telvaro/Logger.h>
#include <telvaro/pstn/DChannelConfig.h>
#include <telvaro/pstn/ModelConventions.h>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.pstn.config.DigitalInterfacePhysicalConfig")

namespace Telvaro {
namespace Pstn {

// The settings that the configuration always gives start at 0 (no value);
// the optional ones at the value of a configuration that leaves them out.
DigitalInterfacePhysicalConfig::DigitalInterfacePhysicalConfig()
    : m_eLineType(static_cast<LineType>(0)),
      m_eFraming(static_cast<Framing>(0)),
      m_eLineEncoding(static_cast<LineEncoding>(0)),
      m_eClocking(static_cast<ClockingMode>(0)),
      m_eLoopbackMode(static_cast<LoopbackMode>(0)),
      m_eLBO(static_cast<Lbo>(0)),
      m_eReceiverSensitivity(eRX_SENSITIVITY_12DB),
      m_bHighImpedance(false),
      m_eE1Signaling(static_cast<E1Signaling>(0)),
      m_eE1Termination(static_cast<E1Termination>(0)) {}

DigitalInterfacePhysicalConfig::~DigitalInterfacePhysicalConfig() {}

bool DigitalInterfacePhysicalConfig::setDChannelConfig(DChannelConfig* pDChannelConfig) {
    return setModelChild(*fileScopeLogger(), m_hDChannelConfig, pDChannelConfig, "!pDChannelConfig.isNull()",
                         TELVARO_PSTN_HERE);
}

bool DigitalInterfacePhysicalConfig::hasDChannel() const {
    return !m_hDChannelConfig.isNull() && m_hDChannelConfig->getChannelIndex() != 0;
}

} // namespace Pstn
} // namespace Telvaro
