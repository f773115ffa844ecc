// The words of the PSTN configuration file and the model values they stand
// for: one table per enumeration, read by the readers (word to value) and
// by the writer (value to word).  Where two words give one value the first
// is the one written.  Private to the library.
#ifndef TELVARO_PSTN_XMLENUMERATIONTABLES_H
#define TELVARO_PSTN_XMLENUMERATIONTABLES_H

#include <telvaro/pstn/AnalogFxoConfig.h>
#include <telvaro/pstn/AnalogInterfaceConfig.h>
#include <telvaro/pstn/AudioConfig.h>
#include <telvaro/pstn/ChannelGroupConfig.h>
#include <telvaro/pstn/DigitalInterfacePhysicalConfig.h>
#include <telvaro/pstn/IsdnCommonConfig.h>
#include <telvaro/pstn/IsdnNfasGroupMemberConfig.h>

#include <media/Format.h>

#include <cstddef>
#include <cstring>

namespace Telvaro {
namespace Pstn {
namespace XmlWords {

// One table entry, pairing a word of the file with its model value; each table is a plain array of
// these, searched front to back, so the order of entries decides which word is written back.
template <class E>
struct Word {
    // valueOf hands this to std::strcmp, so every entry needs a non-null word.
    const char* szText;
    // wordOf compares this with ==, so E must support equality; several entries may share one
    // value.
    E eValue;
};

// The value of a word (exact, case-sensitive); false and out_eValue
// untouched when the word is not in the table (or null).
template <class E, std::size_t N>
bool valueOf(const Word<E> (&in_table)[N], const char* in_szText, E& out_eValue) {
    // Checked before the scan because std::strcmp must not be given a null pointer.
    if (!in_szText) return false;
    // Linear scan in table order; the tables are short, and if a word appeared twice the earlier
    // entry would win.
    for (const Word<E>& word : in_table) {
        // Byte-for-byte match: "TRUE" is found in s_trueFalse, while "true" or " TRUE" is not, and
        // the caller gets false.
        if (std::strcmp(word.szText, in_szText) == 0) {
            // out_eValue is written only on a match, so a caller may preset it to a default that
            // survives an unknown word.
            out_eValue = word.eValue;
            return true;
        }
    }
    return false;
}

// The first word of a value; null when the value has none.
template <class E, std::size_t N>
const char* wordOf(const Word<E> (&in_table)[N], E in_eValue) {
    // Returns at the first entry holding the value: for ICC::eETSI in s_switchVariant the word is
    // "ETSI", never "EuroISDN".
    for (const Word<E>& word : in_table)
        if (word.eValue == in_eValue) return word.szText;
    // Reached for a value no entry holds, e.g. any LoopbackMode other than eLOOPBACK_DISABLED; the
    // writer must handle the null.
    return nullptr;
}

// "TRUE"/"FALSE" flags (provider media streams).
inline constexpr Word<bool> s_trueFalse[] = {{"TRUE", true}, {"FALSE", false}};
// "YES"/"NO" flags (D-channel capture, ISDN restart, FXO dialling, ring cadence).
inline constexpr Word<bool> s_yesNo[] = {{"YES", true}, {"NO", false}};
// "ENABLED"/"DISABLED" flags (high impedance).
inline constexpr Word<bool> s_enabledDisabled[] = {{"ENABLED", true}, {"DISABLED", false}};

// --- Interfaces -------------------------------------------------------------
inline constexpr Word<AnalogInterfaceConfig::AnalogType> s_analogType[] = {
    {"FXO", AnalogInterfaceConfig::eFXO}, {"FXS", AnalogInterfaceConfig::eFXS}};

// --- Digital physical configuration -------------------------------------------
typedef DigitalInterfacePhysicalConfig DIPC;
// The line element's name.
inline constexpr Word<DIPC::LineType> s_lineType[] = {{"digitalT1", DIPC::eT1}, {"digitalE1", DIPC::eE1}};
// One table serves every line type, so valueOf accepts "CRC4" or "D4" whatever the line element
// is; any pairing of framing with line type is not checked here.
inline constexpr Word<DIPC::Framing> s_framing[] = {{"ESF", DIPC::eESF},
                                                    {"ESF_Japan", DIPC::eESF_JAPAN},
                                                    {"D4", DIPC::eD4},
                                                    {"CRC4", DIPC::eCRC4},
                                                    {"NonCRC4", DIPC::eNON_CRC4}};
// As with framing, the words are not tied to digitalT1 or digitalE1 here.
inline constexpr Word<DIPC::LineEncoding> s_lineEncoding[] = {
    {"AMI", DIPC::eAMI}, {"B8ZS", DIPC::eB8ZS}, {"HDB3", DIPC::eHDB3}};
// "TERMINAL" and "NETWORK" also appear in s_termination; the tables are typed separately, so the
// same word yields a ClockingMode here and an ICC::Termination there.
inline constexpr Word<DIPC::ClockingMode> s_clocking[] = {{"TERMINAL", DIPC::eCLOCKING_TERMINAL},
                                                          {"NETWORK", DIPC::eCLOCKING_NETWORK}};
// Holds a single word, so reading anything but "DISABLED" fails and writing any other mode gets
// null.
inline constexpr Word<DIPC::LoopbackMode> s_loopbackMode[] = {{"DISABLED", DIPC::eLOOPBACK_DISABLED}};
// The unit is part of the word: "30dB" matches, while "30" or "30 dB" does not.
inline constexpr Word<DIPC::ReceiverSensitivity> s_receiverSensitivity[] = {{"12dB", DIPC::eRX_SENSITIVITY_12DB},
                                                                           {"18dB", DIPC::eRX_SENSITIVITY_18DB},
                                                                           {"30dB", DIPC::eRX_SENSITIVITY_30DB},
                                                                           {"36dB", DIPC::eRX_SENSITIVITY_36DB},
                                                                           {"43dB", DIPC::eRX_SENSITIVITY_43DB}};
// Attenuation words in dB and cable-length words in feet share one enumeration; each must match
// exactly, sign and decimal point included, as in "-22.5dB".
inline constexpr Word<DIPC::Lbo> s_lbo[] = {{"0dB", DIPC::eLBO_0DB},
                                            {"-7.5dB", DIPC::eLBO_MINUS_7_5DB},
                                            {"-15dB", DIPC::eLBO_MINUS_15DB},
                                            {"-22.5dB", DIPC::eLBO_MINUS_22_5DB},
                                            {"0-110feet", DIPC::eLBO_0_110FEET},
                                            {"110-220feet", DIPC::eLBO_110_220FEET},
                                            {"220-330feet", DIPC::eLBO_220_330FEET},
                                            {"330-440feet", DIPC::eLBO_330_440FEET},
                                            {"440-550feet", DIPC::eLBO_440_550FEET},
                                            {"550-660feet", DIPC::eLBO_550_660FEET}};
// "NONE" is itself a word with its own value, distinct from a missing attribute.
inline constexpr Word<DIPC::E1Signaling> s_e1Signaling[] = {{"NONE", DIPC::eE1_SIGNALING_NONE},
                                                           {"CAS", DIPC::eE1_SIGNALING_CAS},
                                                           {"CCS", DIPC::eE1_SIGNALING_CCS}};
// Lower-case "ohm" with no space; "75Ohm" is refused.
inline constexpr Word<DIPC::E1Termination> s_e1Termination[] = {{"75ohm", DIPC::eE1_TERMINATION_75OHM},
                                                               {"120ohm", DIPC::eE1_TERMINATION_120OHM}};

// --- Audio ----------------------------------------------------------------------
inline constexpr Word<std::int32_t> s_pcmLaw[] = {{"PCMU", Media::Format::eTYPE_PCMU},
                                                  {"PCMA", Media::Format::eTYPE_PCMA}};
// The "type" of every audio sub-element.
inline constexpr const char* s_szHardwareType = "HARDWARE";

typedef HardwareEchoCancellationConfig HEC;
// "DISABLED" recurs across many tables; which enumeration it yields depends only on the table the
// caller passes.
inline constexpr Word<HEC::Mode> s_echoCancellationMode[] = {
    {"DISABLED", HEC::eDISABLED}, {"NORMAL", HEC::eNORMAL}, {"SPEECH_RECOGNIZER_FRIENDLY", HEC::eSPEECH_RECOGNIZER_FRIENDLY}};
inline constexpr Word<HEC::ComfortNoiseMode> s_comfortNoiseMode[] = {{"DISABLED", HEC::eCOMFORT_NOISE_DISABLED},
                                                                    {"NORMAL", HEC::eCOMFORT_NOISE_NORMAL}};
// The words do not spell the enumerator names, so a maintainer adding an entry must keep both
// columns in step.
inline constexpr Word<HEC::DoubleTalkBehavior> s_doubleTalkBehavior[] = {
    {"OPTIMAL", HEC::eOPTIMAL}, {"MORE_RESIDUAL_ECHO", HEC::eMORE_RESIDUAL_ECHO}, {"MORE_CLIPPING", HEC::eMORE_CLIPPING}};

typedef HardwareAcousticEchoCancellationConfig HAEC;
// Narrower than s_echoCancellationMode: "SPEECH_RECOGNIZER_FRIENDLY" is refused for acoustic echo
// cancellation.
inline constexpr Word<HAEC::Mode> s_acousticEchoCancellationMode[] = {{"DISABLED", HAEC::eDISABLED},
                                                                     {"NORMAL", HAEC::eNORMAL}};

typedef HardwareLevelControlConfig HLC;
inline constexpr Word<HLC::Mode> s_levelControlMode[] = {
    {"DISABLED", HLC::eDISABLED}, {"AUTOMATIC", HLC::eAUTOMATIC}, {"MANUAL", HLC::eMANUAL}};
// The same three direction words appear for noise attenuation and DTMF removal, each table typed
// to its own config class.
inline constexpr Word<HLC::Direction> s_levelControlDirection[] = {
    {"TO_PSTN", HLC::eTO_PSTN}, {"FROM_PSTN", HLC::eFROM_PSTN}, {"ALL", HLC::eALL}};

typedef HardwareBackgroundNoiseAttenuationConfig HBNA;
// This is an enumeration of its own, so it is read with this table rather than with the bool table
// s_enabledDisabled, although the words are the same.
inline constexpr Word<HBNA::Mode> s_noiseAttenuationMode[] = {{"DISABLED", HBNA::eDISABLED},
                                                             {"ENABLED", HBNA::eENABLED}};
inline constexpr Word<HBNA::Direction> s_noiseAttenuationDirection[] = {
    {"TO_PSTN", HBNA::eTO_PSTN}, {"FROM_PSTN", HBNA::eFROM_PSTN}, {"ALL", HBNA::eALL}};

typedef HardwareDtmfRemovalConfig HDR;
// DISABLED is listed first here, unlike in s_enabledDisabled, but since each value has one word
// the order does not change what is written.
inline constexpr Word<HDR::Mode> s_dtmfRemovalMode[] = {{"DISABLED", HDR::eDISABLED}, {"ENABLED", HDR::eENABLED}};
inline constexpr Word<HDR::Direction> s_dtmfRemovalDirection[] = {
    {"TO_PSTN", HDR::eTO_PSTN}, {"FROM_PSTN", HDR::eFROM_PSTN}, {"ALL", HDR::eALL}};

// --- Call control ---------------------------------------------------------------
inline constexpr Word<ChannelGroupConfig::Direction> s_channelGroupDirection[] = {
    {"IN", ChannelGroupConfig::eIN}, {"OUT", ChannelGroupConfig::eOUT}, {"BIDIR", ChannelGroupConfig::eBIDIR}};
// Any hunting scheme other than these two cannot be read or written.
inline constexpr Word<ChannelGroupConfig::OutboundHuntingScheme> s_outboundHuntingScheme[] = {
    {"LINEAR", ChannelGroupConfig::eLINEAR}, {"REVERSE_LINEAR", ChannelGroupConfig::eREVERSE_LINEAR}};

typedef IsdnCommonConfig ICC;
inline constexpr Word<ICC::Termination> s_termination[] = {{"TERMINAL", ICC::eTERMINAL}, {"NETWORK", ICC::eNETWORK}};
// Two words give eETSI: a file reading "EuroISDN" is written back as "ETSI", so a read-then-write
// round trip can change the text while the value stays the same.
inline constexpr Word<ICC::SwitchVariant> s_switchVariant[] = {{"4ESS", ICC::e4ESS},     {"5ESS", ICC::e5ESS},
                                                              {"DMS100", ICC::eDMS100}, {"ETSI", ICC::eETSI},
                                                              {"EuroISDN", ICC::eETSI}, {"NI2", ICC::eNI2}};
inline constexpr Word<ICC::BChannelNegotiation> s_bChannelNegotiation[] = {{"PREFERRED", ICC::ePREFERRED},
                                                                          {"EXCLUSIVE", ICC::eEXCLUSIVE}};
// The words use hyphens where the enumerators use underscores, e.g. "AS-NEEDED" gives eAS_NEEDED;
// "AS_NEEDED" is refused.
inline constexpr Word<ICC::InbandProgressTonesGeneration> s_inbandProgressTonesGeneration[] = {
    {"NEVER", ICC::eNEVER}, {"ALWAYS", ICC::eALWAYS}, {"AS-NEEDED", ICC::eAS_NEEDED}};
inline constexpr Word<ICC::InbandProgressTonesIndicator> s_inbandProgressTonesIndicator[] = {
    {"ALERTING", ICC::eALERTING}, {"PROGRESS", ICC::ePROGRESS}, {"BOTH", ICC::eBOTH}};
// "DISABLED" here yields ICC::eDISABLED, a different type from the audio modes of the same word.
inline constexpr Word<ICC::CallerNameLocation> s_callerNameLocation[] = {
    {"DISABLED", ICC::eDISABLED}, {"IN-SETUP-MSG", ICC::eIN_SETUP_MSG}, {"IN-FACILITY-MSG", ICC::eIN_FACILITY_MSG}};

// Per NFAS member: each member names its D-channel role with one of these words.
inline constexpr Word<IsdnNfasGroupMemberConfig::DChannelMode> s_dChannelMode[] = {
    {"DISABLED", IsdnNfasGroupMemberConfig::eDISABLED},
    {"PRIMARY", IsdnNfasGroupMemberConfig::ePRIMARY},
    {"BACKUP", IsdnNfasGroupMemberConfig::eBACKUP}};

typedef AnalogFxoConfig::InboundCallHandlingConfig FxoIn;
typedef AnalogFxoConfig::OutboundCallHandlingConfig FxoOut;
// "AFTER-N-RING" selects only the condition; the ring count itself is not part of this table.
inline constexpr Word<FxoIn::NotifyOutboundSideCondition> s_notifyOutboundSideCondition[] = {
    {"ON-FIRST-RING", FxoIn::eON_FIRST_RING}, {"ON-CALLER-ID", FxoIn::eON_CALLER_ID}, {"AFTER-N-RING", FxoIn::eAFTER_N_RING}};
// The same word "ON-OUTBOUNDSIDE-NOTIFIED" appears in s_outboundConnectCondition with a different
// type and position; readers must pick the table matching the inbound or outbound element.
inline constexpr Word<FxoIn::ConnectCondition> s_inboundConnectCondition[] = {
    {"ON-OUTBOUNDSIDE-NOTIFIED", FxoIn::eON_OUTBOUNDSIDE_NOTIFIED},
    {"ON-OUTBOUNDSIDE-CONNECTED", FxoIn::eON_OUTBOUNDSIDE_CONNECTED},
    {"ON-OUTBOUNDSIDE-MEDIA-AVAILABLE", FxoIn::eON_OUTBOUNDSIDE_MEDIA_AVAILABLE}};
// Only one caller-ID word is accepted, so valueOf fails for any other.
inline constexpr Word<FxoIn::CallerIdType> s_callerIdType[] = {
    {"Bellcore-FSK-SDMF-MDMF", FxoIn::eBELLCORE_FSK_SDMF_MDMF}};
inline constexpr Word<FxoOut::ConnectCondition> s_outboundConnectCondition[] = {
    {"ON-OUTBOUNDSIDE-CONNECTED", FxoOut::eON_OUTBOUNDSIDE_CONNECTED},
    {"ON-OUTBOUNDSIDE-NOTIFIED", FxoOut::eON_OUTBOUNDSIDE_NOTIFIED},
    {"ON-INBOUNDSIDE-NOTIFICATION", FxoOut::eON_INBOUNDSIDE_NOTIFICATION}};
// The last word does not spell its enumerator ("RING" against "RING_CADENCE"), so search by word,
// not by value name, when editing.
inline constexpr Word<FxoOut::ConnectOutBoundSideCondition> s_connectOutboundSideCondition[] = {
    {"AFTER-DIALING-DESTINATION-NUMBER", FxoOut::eAFTER_DIALING_DESTINATION_NUMBER},
    {"ON-VOICE", FxoOut::eON_VOICE},
    {"ON-BATTERY-POLARITY-INVERSION", FxoOut::eON_BATTERY_POLARITY_INVERSION},
    {"ON-REMOTE-RING-STOPPED", FxoOut::eON_REMOTE_RING_CADENCE_STOPPED}};

} // namespace XmlWords
} // namespace Pstn
} // namespace Telvaro

#endif
