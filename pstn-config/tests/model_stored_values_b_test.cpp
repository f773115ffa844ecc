// The numbers stored for the enumerated fields of interfaces, physical
// configurations, channel groups, ISDN groups and analog call handling.
// Other subsystems compare these numbers, so each one is pinned here next
// to the configuration word it stands for.
#include <telvaro/pstn/AnalogFxoConfig.h>
#include <telvaro/pstn/AnalogInterfaceConfig.h>
#include <telvaro/pstn/ChannelGroupConfig.h>
#include <telvaro/pstn/DigitalInterfacePhysicalConfig.h>
#include <telvaro/pstn/IsdnCommonConfig.h>
#include <telvaro/pstn/IsdnNfasGroupMemberConfig.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <type_traits>

using namespace Telvaro::Pstn;

namespace {

// Pins the stored number of each enumerator of the interface, physical, channel-group, ISDN and
// analog FXO call-handling enumerations. It also checks at compile time that each of these
// enumerations has a signed 32-bit underlying type. A second test builds default physical and ISDN
// common configurations and checks the values they start with. Most enumerations start at 1, but
// channel-group direction and the FXO call-handling conditions start at 0.
typedef DigitalInterfacePhysicalConfig Dp;
typedef IsdnCommonConfig Ic;
typedef AnalogFxoConfig::InboundCallHandlingConfig In;
typedef AnalogFxoConfig::OutboundCallHandlingConfig Out;

// Reads the declared underlying type, so it compiles only for enumerations. Unlike a sizeof check,
// it also rejects an unsigned 32-bit type.
template <class E>
constexpr bool isStored32 = std::is_same<typename std::underlying_type<E>::type, std::int32_t>::value;

// A failing assertion stops the build, so a changed underlying type is caught before any test
// runs.
static_assert(isStored32<AnalogInterfaceConfig::AnalogType> && isStored32<Dp::LineType> && isStored32<Dp::Framing> &&
                  isStored32<Dp::LineEncoding> && isStored32<Dp::ClockingMode> && isStored32<Dp::LoopbackMode> &&
                  isStored32<Dp::Lbo> && isStored32<Dp::ReceiverSensitivity> && isStored32<Dp::E1Signaling> &&
                  isStored32<Dp::E1Termination>,
              "interface and physical enumerations are stored as 32-bit integers");
static_assert(isStored32<ChannelGroupConfig::Direction> && isStored32<ChannelGroupConfig::OutboundHuntingScheme> &&
                  isStored32<Ic::Termination> && isStored32<Ic::SwitchVariant> &&
                  isStored32<Ic::BChannelNegotiation> && isStored32<Ic::InbandProgressTonesGeneration> &&
                  isStored32<Ic::InbandProgressTonesIndicator> && isStored32<Ic::CallerNameLocation> &&
                  isStored32<IsdnNfasGroupMemberConfig::DChannelMode>,
              "call-control enumerations are stored as 32-bit integers");
static_assert(isStored32<In::NotifyOutboundSideCondition> && isStored32<In::ConnectCondition> &&
                  isStored32<In::CallerIdType> && isStored32<Out::ConnectCondition> &&
                  isStored32<Out::ConnectOutBoundSideCondition>,
              "analog call-handling enumerations are stored as 32-bit integers");

// Enumerators convert to std::int32_t when the table is built, so iStored holds the number the
// enumeration carries. The word names the row in a failure.
struct StoredValue {
    const char* szWord;  // enumeration and configuration word
    std::int32_t iStored;
    std::int32_t iExpected;
};

// Rows are grouped by owning type. The text after the enumeration name is the configuration
// spelling, e.g. 'SwitchVariant ETSI/EuroISDN' for eETSI, which the call-control reader reads from
// 'EuroISDN'.
const StoredValue s_values[] = {
    {"AnalogType FXO", AnalogInterfaceConfig::eFXO, 1},
    {"AnalogType FXS", AnalogInterfaceConfig::eFXS, 2},

    {"LineType digitalE1", Dp::eE1, 1},
    {"LineType digitalT1", Dp::eT1, 2},
    {"Framing ESF", Dp::eESF, 1},
    {"Framing ESF_Japan", Dp::eESF_JAPAN, 2},
    {"Framing D4", Dp::eD4, 3},
    {"Framing CRC4", Dp::eCRC4, 4},
    {"Framing NonCRC4", Dp::eNON_CRC4, 5},
    {"LineEncoding AMI", Dp::eAMI, 1},
    {"LineEncoding B8ZS", Dp::eB8ZS, 2},
    {"LineEncoding HDB3", Dp::eHDB3, 3},
    {"ClockingMode TERMINAL", Dp::eCLOCKING_TERMINAL, 1},
    {"ClockingMode NETWORK", Dp::eCLOCKING_NETWORK, 2},
    {"LoopbackMode DISABLED", Dp::eLOOPBACK_DISABLED, 1},
    {"Lbo 0dB", Dp::eLBO_0DB, 1},
    {"Lbo -7.5dB", Dp::eLBO_MINUS_7_5DB, 2},
    {"Lbo -15dB", Dp::eLBO_MINUS_15DB, 3},
    {"Lbo -22.5dB", Dp::eLBO_MINUS_22_5DB, 4},
    {"Lbo 0-110feet", Dp::eLBO_0_110FEET, 5},
    {"Lbo 110-220feet", Dp::eLBO_110_220FEET, 6},
    {"Lbo 220-330feet", Dp::eLBO_220_330FEET, 7},
    {"Lbo 330-440feet", Dp::eLBO_330_440FEET, 8},
    {"Lbo 440-550feet", Dp::eLBO_440_550FEET, 9},
    {"Lbo 550-660feet", Dp::eLBO_550_660FEET, 10},
    {"ReceiverSensitivity 12dB", Dp::eRX_SENSITIVITY_12DB, 1},
    {"ReceiverSensitivity 18dB", Dp::eRX_SENSITIVITY_18DB, 2},
    {"ReceiverSensitivity 30dB", Dp::eRX_SENSITIVITY_30DB, 3},
    {"ReceiverSensitivity 36dB", Dp::eRX_SENSITIVITY_36DB, 4},
    {"ReceiverSensitivity 43dB", Dp::eRX_SENSITIVITY_43DB, 5},
    {"E1Signaling NONE", Dp::eE1_SIGNALING_NONE, 1},
    {"E1Signaling CAS", Dp::eE1_SIGNALING_CAS, 2},
    {"E1Signaling CCS", Dp::eE1_SIGNALING_CCS, 3},
    {"E1Termination 75ohm", Dp::eE1_TERMINATION_75OHM, 1},
    {"E1Termination 120ohm", Dp::eE1_TERMINATION_120OHM, 2},

    {"Direction IN", ChannelGroupConfig::eIN, 0},
    {"Direction OUT", ChannelGroupConfig::eOUT, 1},
    {"Direction BIDIR", ChannelGroupConfig::eBIDIR, 2},
    {"OutboundHuntingScheme LINEAR", ChannelGroupConfig::eLINEAR, 1},
    {"OutboundHuntingScheme REVERSE_LINEAR", ChannelGroupConfig::eREVERSE_LINEAR, 2},

    {"Termination TERMINAL", Ic::eTERMINAL, 1},
    {"Termination NETWORK", Ic::eNETWORK, 2},
    {"SwitchVariant 4ESS", Ic::e4ESS, 1},
    {"SwitchVariant 5ESS", Ic::e5ESS, 2},
    {"SwitchVariant DMS100", Ic::eDMS100, 3},
    {"SwitchVariant ETSI/EuroISDN", Ic::eETSI, 4},
    {"SwitchVariant NI2", Ic::eNI2, 5},
    {"BChannelNegotiation PREFERRED", Ic::ePREFERRED, 1},
    {"BChannelNegotiation EXCLUSIVE", Ic::eEXCLUSIVE, 2},
    {"InbandProgressTonesGeneration NEVER", Ic::eNEVER, 1},
    {"InbandProgressTonesGeneration ALWAYS", Ic::eALWAYS, 2},
    {"InbandProgressTonesGeneration AS-NEEDED", Ic::eAS_NEEDED, 3},
    {"InbandProgressTonesIndicator ALERTING", Ic::eALERTING, 1},
    {"InbandProgressTonesIndicator PROGRESS", Ic::ePROGRESS, 2},
    {"InbandProgressTonesIndicator BOTH", Ic::eBOTH, 3},
    {"CallerNameLocation DISABLED", Ic::eDISABLED, 1},
    {"CallerNameLocation IN-SETUP-MSG", Ic::eIN_SETUP_MSG, 2},
    {"CallerNameLocation IN-FACILITY-MSG", Ic::eIN_FACILITY_MSG, 3},
    {"DChannelMode DISABLED", IsdnNfasGroupMemberConfig::eDISABLED, 1},
    {"DChannelMode PRIMARY", IsdnNfasGroupMemberConfig::ePRIMARY, 2},
    {"DChannelMode BACKUP", IsdnNfasGroupMemberConfig::eBACKUP, 3},

    {"inbound NotifyOutboundSideCondition ON-FIRST-RING", In::eON_FIRST_RING, 0},
    {"inbound NotifyOutboundSideCondition ON-CALLER-ID", In::eON_CALLER_ID, 1},
    {"inbound NotifyOutboundSideCondition AFTER-N-RING", In::eAFTER_N_RING, 2},
    {"inbound ConnectCondition ON-OUTBOUNDSIDE-NOTIFIED", In::eON_OUTBOUNDSIDE_NOTIFIED, 0},
    {"inbound ConnectCondition ON-OUTBOUNDSIDE-CONNECTED", In::eON_OUTBOUNDSIDE_CONNECTED, 1},
    {"inbound ConnectCondition ON-OUTBOUNDSIDE-MEDIA-AVAILABLE", In::eON_OUTBOUNDSIDE_MEDIA_AVAILABLE, 2},
    {"inbound CallerIdType Bellcore-FSK-SDMF-MDMF", In::eBELLCORE_FSK_SDMF_MDMF, 0},
    {"outbound ConnectCondition ON-OUTBOUNDSIDE-CONNECTED", Out::eON_OUTBOUNDSIDE_CONNECTED, 0},
    {"outbound ConnectCondition ON-OUTBOUNDSIDE-NOTIFIED", Out::eON_OUTBOUNDSIDE_NOTIFIED, 1},
    {"outbound ConnectCondition ON-INBOUNDSIDE-NOTIFICATION", Out::eON_INBOUNDSIDE_NOTIFICATION, 2},
    {"outbound ConnectOutBoundSideCondition AFTER-DIALING-DESTINATION-NUMBER", Out::eAFTER_DIALING_DESTINATION_NUMBER, 0},
    {"outbound ConnectOutBoundSideCondition ON-VOICE", Out::eON_VOICE, 1},
    {"outbound ConnectOutBoundSideCondition ON-BATTERY-POLARITY-INVERSION", Out::eON_BATTERY_POLARITY_INVERSION, 2},
    {"outbound ConnectOutBoundSideCondition ON-REMOTE-RING-STOPPED", Out::eON_REMOTE_RING_CADENCE_STOPPED, 3},
};

TEST(StoredEnumerationValues, EveryValueKeepsItsNumber) {
    // Each row is checked on its own, so one changed number reports its word without hiding the
    // others.
    for (const StoredValue& value : s_values) EXPECT_EQ(value.iExpected, value.iStored) << value.szWord;
}

// The settings a configuration may leave out start at the value it then
// gets.
TEST(StoredEnumerationValues, OptionalSettingsStartAtTheirConfigurationDefaults) {
    // A default-constructed physical configuration starts with a receiver sensitivity of 12 dB and
    // high impedance off.
    DigitalInterfacePhysicalConfig physical;
    EXPECT_EQ(Dp::eRX_SENSITIVITY_12DB, physical.getReceiverSensitivity());
    EXPECT_FALSE(physical.getHighImpedance());

    // These are the same values the ISDN reader falls back to for absent attributes: restart on,
    // tones as needed with the progress indicator, caller name off and no facility wait.
    IsdnCommonConfig common;
    EXPECT_TRUE(common.getInitiateRestartProcedure());
    EXPECT_EQ(Ic::eAS_NEEDED, common.getInbandProgressTonesGeneration());
    EXPECT_EQ(Ic::ePROGRESS, common.getInbandProgressTonesIndicator());
    EXPECT_EQ(Ic::eDISABLED, common.getCallerNameLocation());
    EXPECT_EQ(0, common.getWaitFacilityDelayMs());
}

} // namespace
