/*
 * Lookup tables that turn codes into text and back, and codes of one numbering into another, plus
 * a filter for IA5 characters. Every table is a plain array searched front to back until an entry
 * with a negative code, so entries need no order and the first of two equal codes wins. For
 * code2txt tables the sentinel's text doubles as the answer for a code not listed; codeConvert
 * tables end with -1 in both columns. The functions keep no state and take the table to search as
 * an argument.
 */
#include "CodeTables.h"

#include <strings.h>

// Returns the text of the first entry with this code, else the text of the sentinel that stopped
// the scan, which gives each table its own default: getCode2Txt(3, dcodQ931CauseCodeTable) yields
// "Unknown". A negative code never matches and also gets the default. Only a null table gives
// "unknown".
const char* getCode2Txt(int in_iCode, const code2txt* in_pTable) {
    if (in_pTable == nullptr) return "unknown";
    const code2txt* p = in_pTable;
    for (; p->code >= 0; ++p)
        if (p->code == in_iCode) return p->text;
    return p->text;
}

// Reverse of getCode2Txt, case-insensitive through strcasecmp, so "e1" in tLinkTypeTable gives 2.
// The sentinel's text is never compared, and a miss, a null table or null text gives -1, which
// callers must test for before using the result.
int getTxt2Code(const char* in_szText, const code2txt* in_pTable) {
    if (in_pTable == nullptr || in_szText == nullptr) return -1;
    for (const code2txt* p = in_pTable; p->code >= 0; ++p)
        if (strcasecmp(p->text, in_szText) == 0) return p->code;
    return -1;
}

// Searches the second column and returns the first: getCodeType1(136, valToLogLocalTable) gives 1.
// No match or a null table gives -1.
int getCodeType1(int in_iValue, const codeConvert* in_pTable) {
    if (in_pTable == nullptr) return -1;
    for (const codeConvert* p = in_pTable; p->a >= 0; ++p)
        if (p->b == in_iValue) return p->a;
    return -1;
}

// Searches the first column and returns the second, the opposite direction of getCodeType1:
// getCodeType2(3, swTypeToTSoftTable) gives 2. The scan stops at the first negative first-column
// entry.
int getCodeType2(int in_iValue, const codeConvert* in_pTable) {
    if (in_pTable == nullptr) return -1;
    for (const codeConvert* p = in_pTable; p->a >= 0; ++p)
        if (p->a == in_iValue) return p->b;
    return -1;
}

// Keeps printable ASCII, 0x20 (space) through 0x7E (tilde), and turns every other octet, control
// codes and bytes with the high bit set alike, into '\0'.
char ia5Char(unsigned char in_ucOctet) {
    return (in_ucOctet >= 0x20 && in_ucOctet <= 0x7E) ? static_cast<char>(in_ucOctet) : '\0';
}

// Keyword table for getTxt2Code, matched case-insensitively, so "PRI_NET" gives 2.
const code2txt tSignallingTable[] = {{1, "pri_cpe"}, {2, "pri_net"}, {-1, ""}};
// Switch-type codes feed swTypeToTSoftTable below: "dms100" is 2 here, and getCodeType2(2,
// swTypeToTSoftTable) turns it into 3.
const code2txt tSwitchTypeTable[] = {{1, "national"}, {2, "dms100"}, {3, "5ess"}, {4, "euroisdn"}, {-1, ""}};
const code2txt tLinkTypeTable[] = {{1, "T1"}, {2, "E1"}, {-1, ""}};
// Listed from the highest code down; the order has no effect on lookups, and "q931" gives 2.
const code2txt tDChanLogTable[] = {{3, "yes"}, {2, "q931"}, {1, "q921"}, {0, "no"}, {-1, ""}};
// Event names by code; 80 sits last and out of numeric order, which the linear scan allows. An
// unlisted code gets the sentinel's text.
const code2txt tVgwEventIDTable[] = {
    {128, "CALL_START"},        {129, "CALL_START_ACK"},    {130, "CALL_START_NACK"},
    {131, "CALL_START_NACK_ACK"}, {132, "CALL_ANSWERED"},   {133, "CALL_STOPPED"},
    {134, "CALL_STOPPED_ACK"},  {135, "SYSTEM_RESTART"},    {136, "SYSTEM_RESTART_ACK"},
    {137, "HEARTBEAT"},         {138, "INSERT_CHECK_LOOP"}, {139, "REMOVE_CHECK_LOOP"},
    {140, "AUTO_CALL_GAP_ABATE"}, {141, "EVENT_DIGIT_IN"},  {80, "CALL_PROGRESS"},
    {-1, ""}};
// Maps 0..7 to the second column in steps of 8: getCodeType2(5, valToLogLocalTable) gives 168, and
// getCodeType1 maps 168 back to 5. Any other value gives -1 either way.
const codeConvert valToLogLocalTable[] = {{0, 128}, {1, 136}, {2, 144}, {3, 152}, {4, 160},
                                          {5, 168}, {6, 176}, {7, 184}, {-1, -1}};
// Identity mapping for the two codes of tSignallingTable; any other value gives -1.
const codeConvert signallingToTSoftTable[] = {{1, 1}, {2, 2}, {-1, -1}};
// Not an identity: codes 1..4 of tSwitchTypeTable become 5, 3, 2 and 4.
const codeConvert swTypeToTSoftTable[] = {{1, 5}, {2, 3}, {3, 2}, {4, 4}, {-1, -1}};

// Primitive names by code, in no numeric order; unlisted codes read "Unknown".
const code2txt tTSoftPrimitiveTable[] = {
    {112, "ChanOpenCf"}, {50, "ConnectAckIn"}, {56, "CallPresentIn"}, {0, "ConnectIn"},
    {1, "ConnectCf"}, {3, "DisconnectCf"}, {2, "DiscIn"}, {4, "DataIn"},
    {5, "DataAckIn"}, {6, "ExpeditedDataIn"}, {38, "KeypadIn"}, {7, "StatusIn"},
    {8, "ResetIn"}, {9, "ResetCf"}, {16, "SupplementaryServicesIn"}, {32, "SuspendCf"},
    {33, "ResumeCf"}, {53, "CallProcIn"}, {54, "AlertIn"}, {55, "ProgressIn"},
    {65, "CongestionIn"}, {66, "FacilityIn"}, {67, "FacilityAckIn"}, {68, "FacilityRejectIn"},
    {69, "RegisterIn"}, {70, "UserInfoIn"}, {80, "GetLayerParmCnfrm"}, {81, "GetLayerStatsCnfrm"},
    {-1, "Unknown"}};

// Status indication names for codes 0..71; 28, 52..58 and 68 are absent and read "Unknown".
const code2txt tTSoftStatusIndTable[] = {
    {0, "StatOnHook"}, {1, "StatOffHook"}, {2, "FatalError"}, {3, "StartAlert"}, {4, "StopAlert"},
    {5, "CauseIn"}, {6, "DisplayInfo"}, {7, "SignalIn"}, {8, "ProgressIn"}, {9, "FeatureIn"},
    {10, "LineNotActive"}, {11, "LineActive"}, {12, "TeiRemoved"}, {13, "DisconnectRcv"},
    {14, "UpdatePhChanInUse"}, {15, "SpidError"}, {16, "NoChanAvailable"}, {17, "FacilityIn"},
    {18, "NotifyIn"}, {19, "InfoRqIn"}, {20, "TeiRmInfo"}, {21, "ScreenUpdate"}, {22, "MiscInfo"},
    {23, "IsdnMsg"}, {24, "PppActive"}, {25, "PppUpdateProf"}, {26, "LineNotReady"}, {27, "LineReady"},
    {29, "CallWaitAsk"}, {30, "CallWaitNot"}, {31, "RemUserSus"}, {32, "RemUserRes"},
    {33, "SendComplete"}, {34, "ConnRcv"}, {35, "State0Rcv"}, {36, "DivertingNot"},
    {37, "DivertedNot"}, {38, "RemUserHold"}, {39, "RemUserEndHold"}, {40, "EctAlerting"},
    {41, "EctActive"}, {42, "TptyActive"}, {43, "TptyDeactive"}, {44, "TptyHold"},
    {45, "PChanNotActive"}, {46, "PChanActive"}, {47, "DlciInfo"}, {48, "ErrReport"},
    {49, "LinkReady"}, {50, "LinkNotReady"}, {51, "BitRateChange"}, {59, "SwvInfo"},
    {60, "LineParmsIn"}, {61, "MoreInfoIn"}, {62, "RestartIncompatState"}, {63, "T302Timeout"},
    {64, "RestartStatus"}, {65, "DisplayCName"}, {66, "SlotSeized"}, {67, "SlotReleased"},
    {69, "DiscSent"}, {70, "CallerIdIn"}, {71, "RingCadenceStopped"}, {-1, "Unknown"}};

// Information element identifiers; 0xA1 is listed before 0x7F, which the linear scan does not
// mind. Unlisted identifiers read "Unknown".
const code2txt dcodQ931IEIDTable[] = {
    {0x00, "Segmented Message"}, {0x04, "Bearer Capability"}, {0x08, "Cause"}, {0x10, "Call Identity"},
    {0x14, "Call State"}, {0x18, "Channel Id"}, {0x1C, "Facility"}, {0x1E, "Progress Indicator"},
    {0x20, "Network Specific Facilities"}, {0x27, "Notification Indicator"}, {0x28, "Display"},
    {0x29, "Date/Time"}, {0x2C, "Keypad Facility"}, {0x32, "Information Request"}, {0x34, "Signal"},
    {0x36, "Switchhook"}, {0x37, "Generic Digits"}, {0x38, "Feature Activation"},
    {0x39, "Feature Indication"}, {0x40, "Information Rate"}, {0x42, "End-to-end Transit Delay"},
    {0x43, "Transit Delay Selection and Indication"}, {0x44, "Packet layer binary parameters"},
    {0x45, "Packet layer Window Size"}, {0x46, "Packet layer Size"}, {0x6C, "Calling Party Number"},
    {0x6D, "Calling Party Subaddress"}, {0x70, "Called Party Number"}, {0x71, "Called Party Subaddress"},
    {0x74, "Redirecting Number"}, {0x76, "Redirection Number"}, {0x78, "Transit Network Selection"},
    {0x79, "Restart Indicator"}, {0x7C, "Low-Layer Compatibility"}, {0x7D, "High-Layer Compatibility"},
    {0x7E, "User-User"}, {0xA1, "Sending complete"}, {0x7F, "Escape for extension"}, {-1, "Unknown"}};

// Message type names; any type not listed reads "Unknown".
const code2txt dcodQ931MsgTypeTable[] = {
    {0x01, "Alerting"}, {0x02, "Call Proceeding"}, {0x03, "Progress"}, {0x05, "Setup"},
    {0x07, "Connect"}, {0x0D, "Setup Ack"}, {0x0F, "Connect Ack"}, {0x20, "User Info"},
    {0x21, "Suspend Rej"}, {0x22, "Resume Rej"}, {0x25, "Suspend"}, {0x26, "Resume"},
    {0x2D, "Suspend Ack"}, {0x2E, "Resume Ack"}, {0x45, "Disconnect"}, {0x46, "Restart"},
    {0x4D, "Release"}, {0x4E, "Release Ack"}, {0x5A, "Release Compl"}, {0x60, "Segment"},
    {0x62, "Facility"}, {0x6E, "Notify"}, {0x75, "Status Enquiry"}, {0x79, "Congest Cntrl"},
    {0x7B, "Information"}, {0x7D, "Status"}, {-1, "Unknown"}};

// Cause values; 98 and 101 share one text, so getTxt2Code on that text returns 98, the first of
// the two, and never 101.
const code2txt dcodQ931CauseCodeTable[] = {
    {1, "Unallocated (unassigned) number"}, {2, "No route to specified network"},
    {3, "No route to destination"}, {4, "Send special information tone"}, {5, "Misdialed trunk prefix"},
    {6, "Channel Unacceptable"}, {7, "Call awarded and channel established"}, {8, "Pre-emption"},
    {9, "Pre-emption-circuit reserved"}, {16, "Normal call clearing"}, {17, "User Busy"},
    {18, "No User Responding"}, {19, "No Answer from User"}, {20, "Subscriber Absent"},
    {21, "Call Rejected"}, {22, "Number Changed"}, {26, "Non-Selected User Clearing"},
    {27, "Destination Out-of-Order"}, {28, "Invalid Number Format"}, {29, "Facility Rejected"},
    {30, "Response to Status Enquiry"}, {31, "Normal, Unspecified"}, {34, "No Circuit/Channel Available"},
    {38, "Network Out-of-Order"}, {39, "Permanent Frame Mode OOS"}, {40, "Permanent Frame Mode Operational"},
    {41, "Temporary Failure"}, {42, "Switching Equipment Congestion"}, {43, "Access Information Discarded"},
    {44, "Requested Circuit/Channel not available"}, {47, "Resource Unavailable, Unspecified"},
    {49, "Quality of Service not available"}, {50, "Requested facility not subscribed"},
    {53, "Outgoing calls barred within CUG"}, {55, "Incoming calls barred within CUG"},
    {57, "Bearer capability not authorized"}, {58, "Bearer capability not presently available"},
    {62, "Inconsistency in access inf and subscriber"}, {63, "Service or Option not available"},
    {65, "Bearer capability not implemented"}, {66, "Channel type not implemented"},
    {69, "Requested facility not implemented"}, {70, "Only restricted digital BC available"},
    {79, "Service or option not implemented"}, {81, "Invalid call reference value"},
    {82, "Identified channel does not exist"}, {83, "Suspended call exists"}, {84, "Call identity in use"},
    {85, "No call suspended"}, {86, "Call already cleared"}, {87, "User not member of CUG"},
    {88, "Incompatible destination"}, {90, "Non existent CUG"}, {91, "Invalid transit network selection"},
    {95, "Invalid message, unspecified"}, {96, "Mandatory IE missing"},
    {97, "Message type non-existent, not implemented"}, {98, "Message not compatible with call state"},
    {99, "An IE or parameter does not exist"}, {100, "Invalid IE contents"},
    {101, "Message not compatible with call state"}, {102, "Recovery on timer expired"},
    {103, "Parameter non-existent, not impl"}, {110, "Message with unrecognized parameter"},
    {111, "Protocol error, unspecified"}, {127, "Interworking, unspecified"}, {-1, "Unknown"}};

// Coding standards fall back to "unknown"; the three bearer tables after it fall back to
// "reserved".
const code2txt dcodQ931BcCodingStandardTable[] = {
    {0, "ITU-T"}, {1, "ISO/IEC"}, {2, "National"}, {3, "Defined standard"}, {-1, "unknown"}};
const code2txt dcodQ931BcInfTransferCapTable[] = {
    {0, "Speech"}, {8, "Unrestricted digital"}, {9, "Restricted digital"}, {16, "3.1Khz audio"},
    {17, "Unrestricted digital w/ tones"}, {24, "Video"}, {-1, "reserved"}};
const code2txt dcodQ931BcInfTransferRateTable[] = {
    {0, "n/a"}, {16, "64 Kbit/s"}, {17, "2x64 Kbit/s"}, {19, "384 Kbit/s"}, {21, "1536 Kbit/s"},
    {23, "1920 Kbit/s"}, {24, "Multirate"}, {-1, "reserved"}};
const code2txt dcodQ931BcusrL1ProtTable[] = {
    {1, "ITU-T rate/V.110/I.460/X.30"}, {2, "G.711 u-Law"}, {3, "G.711 A-Law"}, {4, "G.721/I.460"},
    {5, "H.221/H.242"}, {6, "H.223/H.245"}, {7, "Non-ITU-T rate"}, {8, "V.120"}, {9, "X.31 HDLC"},
    {-1, "reserved"}};
// Location, progress description, channel type, facility profile, restart class and user-user
// protocol tables all fall back to "reserved".
const code2txt dcodQ931IelocationTable[] = {
    {0, "User"}, {1, "Private network, local user"}, {2, "Public network, local user"},
    {3, "Transit network"}, {4, "Public network, remote user"}, {5, "Private network, remote user"},
    {10, "Beyond interworking point"}, {-1, "reserved"}};
const code2txt dcodQ931IeprogressDescrTable[] = {
    {1, "Further info maybe available"}, {2, "Destination is non-ISDN"}, {3, "Origination address is non-ISDN"},
    {4, "Call returned to ISDN"}, {8, "In-band data ready"}, {-1, "reserved"}};
const code2txt dcodQ931ChanTypeTable[] = {{3, "B-chans"}, {6, "H0-chans"}, {8, "H11-chans"}, {9, "H12-chans"},
                                          {-1, "reserved"}};
const code2txt dcodQ931IeFacilityProtProfileTable[] = {
    {17, "Remote Operations Protocol"}, {18, "CMIP Protocol"}, {19, "ACSE Protocol"}, {22, "GAT Protocol"},
    {31, "Networking Extensions"}, {-1, "reserved"}};
const code2txt dcodQ931RestartIndClassTable[] = {
    {0, "Indicated in channel IE"}, {6, "Single interface"}, {7, "All interfaces"}, {-1, "reserved"}};
const code2txt dcodQ931UuiProtDiscrTable[] = {
    {0, "User-specific"}, {1, "OSI high layer prot"}, {2, "Recommendation X.244"}, {3, "System management"},
    {4, "IA5 Chars"}, {5, "X.208/X.209"}, {7, "V.120"}, {8, "Q.931/I.451"}, {16, "X.25"}, {-1, "reserved"}};
// Number type, numbering plan, presentation and screening tables fall back to "invalid"; "unknown"
// and "reserved" are real entries here, so getTxt2Code("unknown", dcodQ931TypeofNumberTable) gives
// 0.
const code2txt dcodQ931TypeofNumberTable[] = {
    {0, "unknown"}, {1, "international"}, {2, "national"}, {3, "network spf"}, {4, "subscriber"},
    {6, "abbreviated"}, {7, "reserved"}, {-1, "invalid"}};
const code2txt dcodQ931NumberingPlanTable[] = {
    {0, "unknown"}, {1, "isdn"}, {3, "data"}, {4, "telex"}, {8, "national"}, {9, "private"}, {15, "reserved"},
    {-1, "invalid"}};
const code2txt dcodQ931PresentationTable[] = {{0, "allowed"}, {1, "restricted"}, {2, "not available"},
                                              {-1, "invalid"}};
const code2txt dcodQ931ScreeningTable[] = {{0, "user, not screened"}, {1, "user, passed"}, {2, "user, failed"},
                                           {3, "network, provided"}, {-1, "invalid"}};
// Redirection reasons; code 0 reads "Unknown" as an entry of its own, while unlisted codes read
// "reserved".
const code2txt dcodQ931ReasonTable[] = {
    {0, "Unknown"}, {1, "Call forwarding busy"}, {2, "Call forwarding no reply"}, {4, "Call deflection"},
    {9, "Called DTE out of order"}, {10, "Call forwarding by the called DTE"},
    {15, "Call forwarding unconditional"}, {-1, "reserved"}};
// Generic digits types and encodings; unlisted codes read "Invalid".
const code2txt dcodQ931GenDigitsTypeTable[] = {
    {0, "Account Code"}, {1, "Auth Code"}, {2, "Customer ID"}, {3, "Universal Access"}, {4, "Info Digits"},
    {5, "Callid"}, {6, "Opart"}, {7, "TCN"}, {9, "Adin"}, {-1, "Invalid"}};
const code2txt dcodQ931GenDigitsEncodingTable[] = {{0, "BCD even"}, {1, "BCD odd"}, {2, "IA5"}, {3, "Binary"},
                                                   {-1, "Invalid"}};
// Line information codes, in rising order; unlisted codes read "Unassigned".
const code2txt dcodQ931LineInfoTable[] = {
    {0, "Plain Old Telephone Service(POTS)"}, {1, "Multiparty line"}, {2, "ANI Failure"},
    {6, "Station Level Rating"}, {7, "Special Operator Handling Required"},
    {20, "Automatic Identified Outward Dialing (AIOD)"}, {23, "Coin or Non-coin"},
    {24, "Toll free service, POTS originated for non-pay station"},
    {25, "Toll free service, POTS originated for pay station"}, {27, "Pay station with coin control"},
    {29, "Prison-Inmate service"}, {30, "Intercept - blank"}, {31, "Intercept - trouble"},
    {32, "Intercept - regular"}, {34, "Telco operator handled call"},
    {52, "Outward Wide Area Telecommunications Service(OUTWATS)"}, {60, "TRS call - from unrestricted line"},
    {61, "Cellular-Wireless PCS Type 1"}, {62, "Cellular-Wireless PCS Type 2"},
    {63, "Cellular-Wireless PCS Type Roaming"}, {66, "TRS call - from hotel/motel"},
    {67, "TRS call - from restricted line"}, {70, "Line connected to pay station"},
    {93, "Private virtual network call"}, {-1, "Unassigned"}};
// Keys are multiples of 0x10 giving the hex digit of the high nibble: 0x30 gives "3", while 0x35,
// with low bits set, finds nothing and gives "?".
const code2txt dcodQ931CallRefHiTable[] = {
    {0x00, "0"}, {0x10, "1"}, {0x20, "2"}, {0x30, "3"}, {0x40, "4"}, {0x50, "5"}, {0x60, "6"}, {0x70, "7"},
    {0x80, "8"}, {0x90, "9"}, {0xA0, "A"}, {0xB0, "B"}, {0xC0, "C"}, {0xD0, "D"}, {0xE0, "E"}, {0xF0, "F"},
    {-1, "?"}};
// Low-nibble counterpart: 0..15 give "0" through "F"; 16 or more give "?".
const code2txt dcodQ931CallRefLoTable[] = {
    {0, "0"}, {1, "1"}, {2, "2"}, {3, "3"}, {4, "4"}, {5, "5"}, {6, "6"}, {7, "7"},
    {8, "8"}, {9, "9"}, {10, "A"}, {11, "B"}, {12, "C"}, {13, "D"}, {14, "E"}, {15, "F"}, {-1, "?"}};
const code2txt dcodQ921FrameFormatTable[] = {{1, "Information"}, {2, "Supervisory"}, {3, "Unnumbered"}, {-1, "?"}};
const code2txt dcodQ921SupervisoryCmdTable[] = {
    {0, "RR - receive ready"}, {1, "RNR - receive not ready"}, {2, "REJ - reject"}, {-1, "???"}};
const code2txt dcodQ921UnnumberedCmdTable[] = {
    {15, "SABME - set async balanced mode extended"}, {3, "DM - disconnected mode"},
    {0, "UI - unnumbered information"}, {8, "DISC - disconnect"}, {12, "UA - unnumbered acknowledgement"},
    {17, "FRMR - frame reject"}, {23, "XID - Exchange Identification)"}, {-1, "????"}};
