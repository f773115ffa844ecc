// FXO call handling: inbound and outbound call handling, disconnect
// supervision and the lines it applies to.
#include <telvaro/pstn/AnalogFxoConfig.h>

#include <telvaro/Logger.h>
#include <telvaro/pstn/AnalogDisconnectSupervisionConfig.h>
#include <telvaro/pstn/AnalogInterfaceConfig.h>
#include <telvaro/pstn/ModelConventions.h>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.pstn.config.AnalogFxoConfig")

namespace Telvaro {
namespace Pstn {

// These values stand until the XML reader sets them; the ring count stays 0 unless the
// after-N-rings condition was read.
AnalogFxoConfig::InboundCallHandlingConfig::InboundCallHandlingConfig()
    : m_eNotifyOutboundSideCondition(eON_FIRST_RING),
      m_uiNotifyOutboundSideDelayInMs(0),
      m_uiNumberOfRings(0),
      m_eConnectCondition(eON_OUTBOUNDSIDE_NOTIFIED),
      m_eCallerIDType(eBELLCORE_FSK_SDMF_MDMF) {}

AnalogFxoConfig::InboundCallHandlingConfig::~InboundCallHandlingConfig() {}

// The default connect-outbound-side condition is the one for which the reader reads neither
// timeout, so in that case both stay 0.
AnalogFxoConfig::OutboundCallHandlingConfig::OutboundCallHandlingConfig()
    : m_bWaitForDialTone(false),
      m_bDialActive(false),
      m_uiPreDialDelayInMs(0),
      m_uiInterDigitDelayInMs(0),
      m_uiDTMFDigitDurationInMs(0),
      m_eConnectCondition(eON_OUTBOUNDSIDE_CONNECTED),
      m_eConnectOutBoundSideCondition(eAFTER_DIALING_DESTINATION_NUMBER),
      m_uiConnectDelayInMs(0),
      m_uiDisconnectTimeoutMs(0),
      m_uiConnectOnNoRemoteRingTimeoutMs(0) {}

AnalogFxoConfig::OutboundCallHandlingConfig::~OutboundCallHandlingConfig() {}

// When the condition is any other than remote-ring-cadence-stopped, the assertion is logged and 0
// is returned instead of the stored value; the reader stores the value only in that case.
std::uint32_t AnalogFxoConfig::OutboundCallHandlingConfig::getConnectOnNoRemoteRingTimeoutMs() const {
    if (!modelAssert(m_eConnectOutBoundSideCondition == OutboundCallHandlingConfig::eON_REMOTE_RING_CADENCE_STOPPED,
                     "m_eConnectOutBoundSideCondition == OutboundCallHandlingConfig::eON_REMOTE_RING_CADENCE_STOPPED",
                     *fileScopeLogger(), TELVARO_PSTN_HERE))
        return 0;
    return m_uiConnectOnNoRemoteRingTimeoutMs;
}

AnalogFxoConfig::AnalogFxoConfig() {}

AnalogFxoConfig::~AnalogFxoConfig() {}

// All three setters hand their pointer and member handle to resetModelChild, passing along the
// quoted assertion text.
void AnalogFxoConfig::setInboundCallHandlingConfig(InboundCallHandlingConfig* pInConfig) {
    resetModelChild(*fileScopeLogger(), m_hInbound, pInConfig, "!pInConfig.isNull()", TELVARO_PSTN_HERE);
}

void AnalogFxoConfig::setOutboundCallHandlingConfig(OutboundCallHandlingConfig* pOutConfig) {
    resetModelChild(*fileScopeLogger(), m_hOutbound, pOutConfig, "!pOutConfig.isNull()", TELVARO_PSTN_HERE);
}

void AnalogFxoConfig::setDisconnectSupervisionConfig(AnalogDisconnectSupervisionConfig* pDiscConfig) {
    resetModelChild(*fileScopeLogger(), m_hDisconnectSupervision, pDiscConfig, "!pDiscConfig.isNull()",
                    TELVARO_PSTN_HERE);
}

// Appends to m_vecApplyToAnalogInterfaces through the shared base step, which rejects a null
// interface or one without a board config. The text appears in the debug line between the
// interface ID and this config's ID.
bool AnalogFxoConfig::addApplyToAnalogInterface(TSHandle<AnalogInterfaceConfig> in_hAnalogInterface) {
    return applyToAnalogInterface(*fileScopeLogger(), m_vecApplyToAnalogInterfaces, in_hAnalogInterface,
                                  " To Analgo Fxo config ID= ", TELVARO_PSTN_HERE);
}

// Stops at the first failing interface, leaving the ones before it applied; an empty vector
// returns true.
bool AnalogFxoConfig::addApplyToAnalogInterfaceVector(const AnalogInterfaceVector& in_vecAnalogInterface) {
    for (const TSHandle<AnalogInterfaceConfig>& hAnalogInterface : in_vecAnalogInterface)
        if (!addApplyToAnalogInterface(hAnalogInterface)) return false;
    return true;
}

// AnalogCallControlConfig::hasAnalogCallControlConfig calls this to find which configs cover an
// interface.
bool AnalogFxoConfig::isAppliedToInterface(const char* in_szInterfaceuniqueId) const {
    return isAppliedToOneOf(*fileScopeLogger(), m_vecApplyToAnalogInterfaces, in_szInterfaceuniqueId,
                            TELVARO_PSTN_HERE);
}

} // namespace Pstn
} // namespace Telvaro
