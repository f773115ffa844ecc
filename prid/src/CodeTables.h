// The daemon's code tables: number-to-text tables (names of codes in log
// lines and traces, and the texts the configuration file accepts) and
// number-to-number tables (configuration values to the stack's and syslog's
// codes), with their four look-ups.
#ifndef PRID_CODETABLES_H
#define PRID_CODETABLES_H

// A text table ends with a row of negative code; its text answers every
// code not listed.
struct code2txt {
    int code;
    char text[72];
};
// A conversion table ends with a row of negative a.
struct codeConvert {
    int a;
    int b;
};

// Text of the first row with in_iCode, the end row's text when none
// matches, "unknown" for a null table.
const char* getCode2Txt(int in_iCode, const code2txt* in_pTable);
// Code of the first row whose text equals in_szText without regard to case;
// -1 when none does (or for a null text or table).
int getTxt2Code(const char* in_szText, const code2txt* in_pTable);
// a of the first row whose b is in_iValue, else -1.
int getCodeType1(int in_iValue, const codeConvert* in_pTable);
// b of the first row whose a is in_iValue, else -1.
int getCodeType2(int in_iValue, const codeConvert* in_pTable);

extern const code2txt tSignallingTable[];
extern const code2txt tSwitchTypeTable[];
extern const code2txt tLinkTypeTable[];
extern const code2txt tVgwEventIDTable[];
extern const code2txt tTSoftPrimitiveTable[];
extern const code2txt tTSoftStatusIndTable[];
extern const code2txt tDChanLogTable[];
extern const codeConvert valToLogLocalTable[];
extern const codeConvert signallingToTSoftTable[];
extern const codeConvert swTypeToTSoftTable[];

// Trace decoder tables.
extern const code2txt dcodQ931IEIDTable[];
extern const code2txt dcodQ931MsgTypeTable[];
extern const code2txt dcodQ931CauseCodeTable[];
extern const code2txt dcodQ931BcCodingStandardTable[];
extern const code2txt dcodQ931BcInfTransferCapTable[];
extern const code2txt dcodQ931BcInfTransferRateTable[];
extern const code2txt dcodQ931BcusrL1ProtTable[];
extern const code2txt dcodQ931IelocationTable[];
extern const code2txt dcodQ931IeprogressDescrTable[];
extern const code2txt dcodQ931ChanTypeTable[];
extern const code2txt dcodQ931IeFacilityProtProfileTable[];
extern const code2txt dcodQ931RestartIndClassTable[];
extern const code2txt dcodQ931UuiProtDiscrTable[];
extern const code2txt dcodQ931TypeofNumberTable[];
extern const code2txt dcodQ931NumberingPlanTable[];
extern const code2txt dcodQ931PresentationTable[];
extern const code2txt dcodQ931ScreeningTable[];
extern const code2txt dcodQ931ReasonTable[];
extern const code2txt dcodQ931GenDigitsTypeTable[];
extern const code2txt dcodQ931GenDigitsEncodingTable[];
extern const code2txt dcodQ931LineInfoTable[];
extern const code2txt dcodQ931CallRefHiTable[];
extern const code2txt dcodQ931CallRefLoTable[];
extern const code2txt dcodQ921FrameFormatTable[];
extern const code2txt dcodQ921SupervisoryCmdTable[];
extern const code2txt dcodQ921UnnumberedCmdTable[];

// Digit octet to character: printable IA5 stays, control characters and
// DEL give NUL; octets with bit 8 set give NUL as well.
char ia5Char(unsigned char in_ucOctet);

#endif
