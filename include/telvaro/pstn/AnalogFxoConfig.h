// Call handling of FXO lines: inbound and outbound call handling, disconnect
// supervision, and the lines it applies to.  The stored values of the
// enumerations are compared as numbers by the FXO line driver; the comment
// beside each value is its configuration word.
#ifndef TELVARO_PSTN_ANALOGFXOCONFIG_H
#define TELVARO_PSTN_ANALOGFXOCONFIG_H

#include <telvaro/Handle.h>
#include <telvaro/pstn/AnalogCallControlCommonConfig.h>

#include <cstdint>
#include <vector>

namespace Telvaro {
namespace Pstn {

class AnalogInterfaceConfig;
class AnalogDisconnectSupervisionConfig;

class AnalogFxoConfig : public AnalogCallControlCommonConfig {
public:
    TELVARO_CLASS_MEM_ALLOCATOR("AnalogFxoConfig")

    // Calls arriving on the line.  A plain class.
    class InboundCallHandlingConfig {
    public:
        enum NotifyOutboundSideCondition : std::int32_t {
            eON_FIRST_RING = 0,  // "ON-FIRST-RING"
            eON_CALLER_ID = 1,   // "ON-CALLER-ID"
            eAFTER_N_RING = 2    // "AFTER-N-RING"
        };
        enum ConnectCondition : std::int32_t {
            eON_OUTBOUNDSIDE_NOTIFIED = 0,        // "ON-OUTBOUNDSIDE-NOTIFIED"
            eON_OUTBOUNDSIDE_CONNECTED = 1,       // "ON-OUTBOUNDSIDE-CONNECTED"
            eON_OUTBOUNDSIDE_MEDIA_AVAILABLE = 2  // "ON-OUTBOUNDSIDE-MEDIA-AVAILABLE"
        };
        enum CallerIdType : std::int32_t {
            eBELLCORE_FSK_SDMF_MDMF = 0  // "Bellcore-FSK-SDMF-MDMF"
        };

        InboundCallHandlingConfig();
        virtual ~InboundCallHandlingConfig();

        NotifyOutboundSideCondition getNotifyOutboundSideCondition() const { return m_eNotifyOutboundSideCondition; }
        void setNotifyOutboundSideCondition(NotifyOutboundSideCondition in_e) { m_eNotifyOutboundSideCondition = in_e; }
        std::uint32_t getNotifyOutboundSideDelayInMs() const { return m_uiNotifyOutboundSideDelayInMs; }
        void setNotifyOutboundSideDelayInMs(std::uint32_t in_ui) { m_uiNotifyOutboundSideDelayInMs = in_ui; }
        // Set only with eAFTER_N_RING (0 otherwise).
        std::uint32_t getNumberOfRings() const { return m_uiNumberOfRings; }
        void setNumberOfRings(std::uint32_t in_ui) { m_uiNumberOfRings = in_ui; }
        ConnectCondition getConnectCondition() const { return m_eConnectCondition; }
        void setConnectCondition(ConnectCondition in_e) { m_eConnectCondition = in_e; }
        CallerIdType getCallerIDType() const { return m_eCallerIDType; }
        void setCallerIDType(CallerIdType in_e) { m_eCallerIDType = in_e; }

    private:
        NotifyOutboundSideCondition m_eNotifyOutboundSideCondition;
        std::uint32_t m_uiNotifyOutboundSideDelayInMs;
        std::uint32_t m_uiNumberOfRings;
        ConnectCondition m_eConnectCondition;
        CallerIdType m_eCallerIDType;
    };

    // Calls placed on the line.  A plain class.
    class OutboundCallHandlingConfig {
    public:
        // Numbered differently from the inbound one.
        enum ConnectCondition : std::int32_t {
            eON_OUTBOUNDSIDE_CONNECTED = 0,   // "ON-OUTBOUNDSIDE-CONNECTED"
            eON_OUTBOUNDSIDE_NOTIFIED = 1,    // "ON-OUTBOUNDSIDE-NOTIFIED"
            eON_INBOUNDSIDE_NOTIFICATION = 2  // "ON-INBOUNDSIDE-NOTIFICATION"
        };
        enum ConnectOutBoundSideCondition : std::int32_t {
            eAFTER_DIALING_DESTINATION_NUMBER = 0,  // "AFTER-DIALING-DESTINATION-NUMBER"
            eON_VOICE = 1,                          // "ON-VOICE"
            eON_BATTERY_POLARITY_INVERSION = 2,     // "ON-BATTERY-POLARITY-INVERSION"
            eON_REMOTE_RING_CADENCE_STOPPED = 3     // "ON-REMOTE-RING-STOPPED"
        };

        OutboundCallHandlingConfig();
        virtual ~OutboundCallHandlingConfig();

        bool getWaitForDialTone() const { return m_bWaitForDialTone; }
        void setWaitForDialTone(bool in_b) { m_bWaitForDialTone = in_b; }
        bool getDialActive() const { return m_bDialActive; }
        void setDialActive(bool in_b) { m_bDialActive = in_b; }
        std::uint32_t getPreDialDelayInMs() const { return m_uiPreDialDelayInMs; }
        void setPreDialDelayInMs(std::uint32_t in_ui) { m_uiPreDialDelayInMs = in_ui; }
        std::uint32_t getInterDigitDelayInMs() const { return m_uiInterDigitDelayInMs; }
        void setInterDigitDelayInMs(std::uint32_t in_ui) { m_uiInterDigitDelayInMs = in_ui; }
        std::uint32_t getDTMFDigitDurationInMs() const { return m_uiDTMFDigitDurationInMs; }
        void setDTMFDigitDurationInMs(std::uint32_t in_ui) { m_uiDTMFDigitDurationInMs = in_ui; }
        ConnectCondition getConnectCondition() const { return m_eConnectCondition; }
        void setConnectCondition(ConnectCondition in_e) { m_eConnectCondition = in_e; }
        ConnectOutBoundSideCondition getConnectOutBoundSideCondition() const { return m_eConnectOutBoundSideCondition; }
        void setConnectOutBoundSideCondition(ConnectOutBoundSideCondition in_e) { m_eConnectOutBoundSideCondition = in_e; }
        std::uint32_t getConnectDelayInMs() const { return m_uiConnectDelayInMs; }
        void setConnectDelayInMs(std::uint32_t in_ui) { m_uiConnectDelayInMs = in_ui; }
        // Set for every line-side condition but eAFTER_DIALING_DESTINATION_NUMBER.
        std::uint32_t getDisconnectTimeoutMs() const { return m_uiDisconnectTimeoutMs; }
        void setDisconnectTimeoutMs(std::uint32_t in_ui) { m_uiDisconnectTimeoutMs = in_ui; }
        // Only with eON_REMOTE_RING_CADENCE_STOPPED; with any other line-side
        // condition an assertion and 0.
        std::uint32_t getConnectOnNoRemoteRingTimeoutMs() const;
        void setConnectOnNoRemoteRingTimeoutMs(std::uint32_t in_ui) { m_uiConnectOnNoRemoteRingTimeoutMs = in_ui; }

    private:
        bool m_bWaitForDialTone;
        bool m_bDialActive;
        std::uint32_t m_uiPreDialDelayInMs;
        std::uint32_t m_uiInterDigitDelayInMs;
        std::uint32_t m_uiDTMFDigitDurationInMs;
        ConnectCondition m_eConnectCondition;
        ConnectOutBoundSideCondition m_eConnectOutBoundSideCondition;
        std::uint32_t m_uiConnectDelayInMs;
        std::uint32_t m_uiDisconnectTimeoutMs;
        std::uint32_t m_uiConnectOnNoRemoteRingTimeoutMs;
    };

    typedef std::vector<TSHandle<AnalogInterfaceConfig>> AnalogInterfaceVector;

    AnalogFxoConfig();
    ~AnalogFxoConfig() override;

    // Take ownership and replace the object held (the old one is released);
    // a null pointer raises an assertion and leaves the handle null.
    void setInboundCallHandlingConfig(InboundCallHandlingConfig* pInConfig);
    void setOutboundCallHandlingConfig(OutboundCallHandlingConfig* pOutConfig);
    void setDisconnectSupervisionConfig(AnalogDisconnectSupervisionConfig* pDiscConfig);
    const TSHandle<InboundCallHandlingConfig>& getInboundCallHandlingConfig() const { return m_hInbound; }
    const TSHandle<OutboundCallHandlingConfig>& getOutboundCallHandlingConfig() const { return m_hOutbound; }
    const TSHandle<AnalogDisconnectSupervisionConfig>& getDisconnectSupervisionConfig() const {
        return m_hDisconnectSupervision;
    }

    // Applies the configuration to a line of a board (shared, in order, no
    // duplicate check); a null line or one without a board is refused.
    bool addApplyToAnalogInterface(TSHandle<AnalogInterfaceConfig> in_hAnalogInterface);
    // Each line in order; false at the first refusal (those before stay).
    bool addApplyToAnalogInterfaceVector(const AnalogInterfaceVector& in_vecAnalogInterface);
    const AnalogInterfaceVector& getApplyToAnalogInterfaces() const { return m_vecApplyToAnalogInterfaces; }

    // One applied line has exactly this long unique id.
    bool isAppliedToInterface(const char* in_szInterfaceuniqueId) const;

private:
    AnalogInterfaceVector m_vecApplyToAnalogInterfaces;
    TSHandle<InboundCallHandlingConfig> m_hInbound;
    TSHandle<OutboundCallHandlingConfig> m_hOutbound;
    TSHandle<AnalogDisconnectSupervisionConfig> m_hDisconnectSupervision;
};

} // namespace Pstn
} // namespace Telvaro

#endif
