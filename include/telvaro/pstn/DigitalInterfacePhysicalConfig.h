// Physical configuration of T1/E1 spans: line settings and the D-channel.
// The stored values of the enumerations are compared as numbers by the users
// of the model; the comment beside each value is its configuration word.
#ifndef TELVARO_PSTN_DIGITALINTERFACEPHYSICALCONFIG_H
#define TELVARO_PSTN_DIGITALINTERFACEPHYSICALCONFIG_H

#include <telvaro/pstn/InterfacePhysicalConfig.h>

#include <cstdint>

namespace Telvaro {
namespace Pstn {

class DChannelConfig;

class DigitalInterfacePhysicalConfig : public InterfacePhysicalConfig {
public:
    TELVARO_CLASS_MEM_ALLOCATOR("DigitalInterfacePhysicalConfig")

    enum LineType : std::int32_t { eE1 = 1, eT1 = 2 };  // "digitalE1", "digitalT1"
    enum Framing : std::int32_t {
        eESF = 1,        // "ESF"
        eESF_JAPAN = 2,  // "ESF_Japan"
        eD4 = 3,         // "D4"
        eCRC4 = 4,       // "CRC4"
        eNON_CRC4 = 5    // "NonCRC4"
    };
    enum LineEncoding : std::int32_t { eAMI = 1, eB8ZS = 2, eHDB3 = 3 };
    enum ClockingMode : std::int32_t { eCLOCKING_TERMINAL = 1, eCLOCKING_NETWORK = 2 };
    enum LoopbackMode : std::int32_t { eLOOPBACK_DISABLED = 1 };
    enum Lbo : std::int32_t {
        eLBO_0DB = 1,           // "0dB"
        eLBO_MINUS_7_5DB = 2,   // "-7.5dB"
        eLBO_MINUS_15DB = 3,    // "-15dB"
        eLBO_MINUS_22_5DB = 4,  // "-22.5dB"
        eLBO_0_110FEET = 5,     // "0-110feet"
        eLBO_110_220FEET = 6,   // "110-220feet"
        eLBO_220_330FEET = 7,   // "220-330feet"
        eLBO_330_440FEET = 8,   // "330-440feet"
        eLBO_440_550FEET = 9,   // "440-550feet"
        eLBO_550_660FEET = 10   // "550-660feet"
    };
    enum ReceiverSensitivity : std::int32_t {
        eRX_SENSITIVITY_12DB = 1,
        eRX_SENSITIVITY_18DB = 2,
        eRX_SENSITIVITY_30DB = 3,
        eRX_SENSITIVITY_36DB = 4,
        eRX_SENSITIVITY_43DB = 5
    };
    enum E1Signaling : std::int32_t { eE1_SIGNALING_NONE = 1, eE1_SIGNALING_CAS = 2, eE1_SIGNALING_CCS = 3 };
    enum E1Termination : std::int32_t { eE1_TERMINATION_75OHM = 1, eE1_TERMINATION_120OHM = 2 };

    DigitalInterfacePhysicalConfig();
    ~DigitalInterfacePhysicalConfig() override;

    LineType getLineType() const { return m_eLineType; }
    void setLineType(LineType in_e) { m_eLineType = in_e; }
    Framing getFraming() const { return m_eFraming; }
    void setFraming(Framing in_e) { m_eFraming = in_e; }
    LineEncoding getLineEncoding() const { return m_eLineEncoding; }
    void setLineEncoding(LineEncoding in_e) { m_eLineEncoding = in_e; }
    ClockingMode getClocking() const { return m_eClocking; }
    void setClocking(ClockingMode in_e) { m_eClocking = in_e; }
    LoopbackMode getLoopbackMode() const { return m_eLoopbackMode; }
    void setLoopbackMode(LoopbackMode in_e) { m_eLoopbackMode = in_e; }
    // T1 only.
    Lbo getLBO() const { return m_eLBO; }
    void setLBO(Lbo in_e) { m_eLBO = in_e; }
    ReceiverSensitivity getReceiverSensitivity() const { return m_eReceiverSensitivity; }
    void setReceiverSensitivity(ReceiverSensitivity in_e) { m_eReceiverSensitivity = in_e; }
    bool getHighImpedance() const { return m_bHighImpedance; }
    void setHighImpedance(bool in_b) { m_bHighImpedance = in_b; }
    // E1 only.
    E1Signaling getE1Signaling() const { return m_eE1Signaling; }
    void setE1Signaling(E1Signaling in_e) { m_eE1Signaling = in_e; }
    E1Termination getE1Termination() const { return m_eE1Termination; }
    void setE1Termination(E1Termination in_e) { m_eE1Termination = in_e; }

    // Takes ownership and replaces the D-channel configuration held; null
    // is refused.
    bool setDChannelConfig(DChannelConfig* pDChannelConfig);
    const TSHandle<DChannelConfig>& getDChannelConfig() const { return m_hDChannelConfig; }

    // A D-channel configuration is held and its channel index is not 0.
    bool hasDChannel() const;

private:
    LineType m_eLineType;
    Framing m_eFraming;
    LineEncoding m_eLineEncoding;
    ClockingMode m_eClocking;
    LoopbackMode m_eLoopbackMode;
    Lbo m_eLBO;
    ReceiverSensitivity m_eReceiverSensitivity;
    bool m_bHighImpedance;
    E1Signaling m_eE1Signaling;
    E1Termination m_eE1Termination;
    TSHandle<DChannelConfig> m_hDChannelConfig;
};

} // namespace Pstn
} // namespace Telvaro

#endif
