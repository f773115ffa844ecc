// The daemon's configuration file: lines of key = value.  Span settings are
// current values (each spans or chans line takes the values standing above
// it); daemon settings take the last value in the file.  The handler owns
// the App it fills.
#ifndef PRID_CONFHANDLER_H
#define PRID_CONFHANDLER_H

#include "App.h"
#include "CodeTables.h"

#include <cstdint>
#include <cstdio>
#include <string>

class ConfHandler {
public:
    enum { FILENAME_SIZE = 50, MAX_GROUP_LIST = 64, ADDR_SIZE = 16, LINE_BUFFER = 256 };
    // Largest configuration file read (far above any real one: 64 spans of
    // single-channel lines take some 40 kB).
    enum { MAX_FILE_SIZE = 1024 * 1024 };
    // Largest FACILITY wait in milliseconds.
    static constexpr int FACILITY_WAIT_MAX = 2147483647;
    ConfHandler();
    ~ConfHandler();
    ConfHandler(const ConfHandler&) = delete;
    ConfHandler& operator=(const ConfHandler&) = delete;

    // The name is the fixed path; the file read is that path under the
    // VGWPRID_ROOT prefix (PridPaths).
    bool setConfFilename(const char* in_szName);
    bool parseConfFile();
    App* getApp() const { return m_pApp; }

    bool parseConfLine(char* io_szLine);
    // The lines of an open file (pieces of at most 255 octets), up to the
    // first refused one; false then, after its error line.
    bool parseConfStream(FILE* in_pFile);
    // The whole file at in_strPath when it is a regular file of at most
    // MAX_FILE_SIZE bytes; false, after an error line naming the path,
    // for anything else (missing, FIFO, device, directory, too large).
    bool readConfFile(const std::string& in_strPath, std::string& out_strText);

    // Current values, for tests and the start-up logs.
    unsigned int getVerbosity() const { return m_uiVerbosity; }
    int getNumSpans() const { return m_iNumSpans; }
    bool getErrorLog() const { return m_bErrorLog; }
    uint8_t getDChanLog() const { return m_ucDChanLog; }
    int getGroupCount() const { return m_iGroupCount; }
    const int* getGroupList() const { return m_aiGroups; }

private:
    bool setYN(const char* in_szValue, bool& out_b);
    bool setIntRange(const char* in_szValue, long in_lMax, unsigned int& out_ui);
    bool setIntNonNeg(const char* in_szValue, int& out_i);
    bool setFacilityWait(const char* in_szValue);
    bool setCode(const char* in_szValue, const code2txt* in_pTable, unsigned int& out_ui);
    bool setSwitchType(const char* in_szValue);
    bool setDChanLog(const char* in_szValue);
    bool setStrIpAddr(const char* in_szValue, char* out_szAddr);
    bool addGroups(char* in_szValue);
    bool addSpans(char* in_szValue);
    bool addSpan(int in_iSpan);
    bool addChans(char* in_szValue);
    bool addChan(int in_iSpan, int in_iChannel);
    bool addChanToGroups(BChan* in_pChan);
    bool updateSpan(int in_iSpan);
    // addChan's message for a channel outside the current link type's range.
    void printInvalidChannel(int in_iChannel) const;
    bool appendGroup(int in_iGroup);

    char m_szFileName[FILENAME_SIZE];
    int m_iNumSpans;
    App* m_pApp;
    unsigned int m_uiVerbosity;
    bool m_bDebugLog, m_bErrorLog, m_bTandrelLog;
    uint8_t m_ucDChanLog;
    unsigned int m_uiDebugLogLocal, m_uiTandrelLogLocal, m_uiVerboseLogLocal;
    unsigned int m_uiSignalling;
    int m_iGroupCount;
    int m_aiGroups[MAX_GROUP_LIST];
    unsigned int m_uiLinkType;
    unsigned int m_uiSwitchType;
    int m_iNfasGroup, m_iNfasPrimary, m_iNfasSecondary;
    uint8_t m_ucCallingDialPlan, m_ucCalledDialPlan, m_ucRedirDialPlan;
    int m_iCallingNpi, m_iCalledNpi, m_iCallingTon, m_iCalledTon, m_iBcTransferCap, m_iBcL1Prot;
    bool m_bDisableDisplayIe;
    bool m_bDisableCheckNumberFormat;
    bool m_bCallerNameInFacility;
    unsigned int m_uiFacilityWaitMs;
    char m_aszPrefix[5][5];
    char m_szLocalAddr[ADDR_SIZE];
    char m_szRemoteAddr[ADDR_SIZE];
    unsigned int m_uiNormalPort, m_uiPriorityPort, m_uiHeartbeatTimeout;
    bool m_bAppCalled, m_bAppCalling, m_bAppRdnis;
    bool m_bSendProgressIndicator;
};

#endif
