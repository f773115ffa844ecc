/*
 * Reads the daemon's configuration file and turns it into settings in this object and into
 * configured spans, channels and groups inside the App it owns. setConfFilename must come first;
 * parseConfFile then reads the whole file into memory with readConfFile, feeds it line by line
 * through parseConfStream to parseConfLine, and each key goes to its setter. Settings such as
 * switchtype, signalling, dchan_log, nfas_* and group are only held in members until a spans or
 * chans line copies them onto a span, so they affect only the spans and channels listed after them
 * in the file. Once every line is parsed, each group builds its list and the global settings are
 * copied into the App.
 */
#include "ConfHandler.h"

#include "CodeTables.h"
#include "LogHandler.h"
#include "PridPaths.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// Logs only when pLog is set, so parsing still works without a log handler; the do-while lets the
// macro stand as one statement inside if/else.
#define PLOG(...) \
    do { \
        if (pLog) pLog->printL(__VA_ARGS__); \
    } while (0)

namespace {

// Control characters, space and every octet with bit 8 set count as blank, so trim strips all of
// them.
bool isBlank(unsigned char c) { return c <= 32 || c >= 128; }

// Removes blanks at both ends, in place; returns the start.
char* trim(char* io_sz) {
    while (*io_sz && isBlank(static_cast<unsigned char>(*io_sz))) ++io_sz;
    // Leading blanks are skipped by moving the pointer, trailing ones are overwritten with NUL, so
    // the caller's buffer is changed; "  a b \n" gives "a b".
    size_t n = std::strlen(io_sz);
    while (n > 0 && isBlank(static_cast<unsigned char>(io_sz[n - 1]))) io_sz[--n] = '\0';
    return io_sz;
}

// A list item that is a plain decimal number.
bool readNumber(const char* in_sz, int& out_i) {
    // An empty item is not a number, so "1,,2" fails here.
    if (*in_sz == '\0') return false;
    // Only digits pass: signs, spaces and hex are refused, while "07" reads as 7.
    for (const char* p = in_sz; *p; ++p)
        if (*p < '0' || *p > '9') return false;
    errno = 0;
    const long l = std::strtol(in_sz, nullptr, 10);
    // The 100000 cap keeps the cast to int in range; callers then apply their own narrower range.
    if (errno != 0 || l > 100000) return false;
    out_i = static_cast<int>(l);
    return true;
}

// Cuts a list into its items; in_cSeparator[i] is the separator before item
// i (0 for the first).
struct ListItem {
    // Item text with blanks trimmed from both ends.
    std::string strText;
    // ',' or '-' that preceded this item, 0 for the first; '-' marks this item as the end of a
    // range.
    char cBefore;
};

// Every ',', '-' or end of text closes an item, so empty items appear for "1,,2" or a trailing
// comma and readNumber refuses them later; "1-3, 5" gives {"1",0}, {"3",'-'}, {"5",','}.
std::vector<ListItem> splitList(const char* in_szValue) {
    std::vector<ListItem> items;
    std::string strCurrent;
    char cBefore = 0;
    for (const char* p = in_szValue;; ++p) {
        if (*p == ',' || *p == '-' || *p == '\0') {
            char buf[LogHandler::TRACE_BLOCK];
            // The copy lets trim work in place; snprintf keeps at most TRACE_BLOCK-1 characters of
            // the item.
            std::snprintf(buf, sizeof buf, "%s", strCurrent.c_str());
            // The std::string is built from the trimmed text before buf goes out of scope.
            items.push_back(ListItem{trim(buf), cBefore});
            if (*p == '\0') break;
            cBefore = *p;
            strCurrent.clear();
        } else {
            strCurrent += *p;
        }
    }
    return items;
}

} // namespace

// NFAS values of -1 mean no NFAS, and -1 for the NPI, TON and bearer fields is a default that no
// line can set, since setIntNonNeg accepts only 0 and above.
ConfHandler::ConfHandler()
    : m_iNumSpans(0), m_pApp(new App()), m_uiVerbosity(0), m_bDebugLog(false), m_bErrorLog(false),
      m_bTandrelLog(false), m_ucDChanLog(0), m_uiDebugLogLocal(2), m_uiTandrelLogLocal(6), m_uiVerboseLogLocal(2),
      m_uiSignalling(1), m_iGroupCount(1), m_uiLinkType(1), m_uiSwitchType(1), m_iNfasGroup(-1), m_iNfasPrimary(-1),
      m_iNfasSecondary(-1), m_ucCallingDialPlan(0), m_ucCalledDialPlan(0), m_ucRedirDialPlan(0), m_iCallingNpi(-1),
      m_iCalledNpi(-1), m_iCallingTon(-1), m_iCalledTon(-1), m_iBcTransferCap(-1), m_iBcL1Prot(-1),
      m_bDisableDisplayIe(false), m_bDisableCheckNumberFormat(false), m_bCallerNameInFacility(false),
      m_uiFacilityWaitMs(50), m_uiNormalPort(53000), m_uiPriorityPort(53001), m_uiHeartbeatTimeout(5),
      m_bAppCalled(true), m_bAppCalling(true), m_bAppRdnis(true), m_bSendProgressIndicator(false) {
    std::memset(m_szFileName, 0, sizeof m_szFileName);
    std::memset(m_aiGroups, 0, sizeof m_aiGroups);
    // The default group list is {1} with a count of 1, so channels listed before any group line go
    // to group 1.
    m_aiGroups[0] = 1;
    std::memset(m_aszPrefix, 0, sizeof m_aszPrefix);
    std::snprintf(m_szLocalAddr, sizeof m_szLocalAddr, "%s", "127.0.0.66");
    std::snprintf(m_szRemoteAddr, sizeof m_szRemoteAddr, "%s", "127.0.0.65");
}

ConfHandler::~ConfHandler() { delete m_pApp; }

bool ConfHandler::setConfFilename(const char* in_szName) {
    if (in_szName == nullptr || in_szName[0] == '\0') {
        PLOG(logTypeError, 0, "Error: invalid filename (%s)\n", in_szName ? in_szName : "");
        return false;
    }
    // Checked before copying so the name is never cut short; at most FILENAME_SIZE-1 characters
    // are accepted.
    if (std::strlen(in_szName) >= FILENAME_SIZE) {
        PLOG(logTypeError, 0, "Error: filename too long (max:%d)\n", FILENAME_SIZE);
        return false;
    }
    std::snprintf(m_szFileName, sizeof m_szFileName, "%s", in_szName);
    return true;
}

bool ConfHandler::parseConfFile() {
    if (m_szFileName[0] == '\0') {
        PLOG(logTypeError, 0, "Configuration file not set\n");
        return false;
    }
    // The stored name is turned by PridPaths::path into the path that is opened.
    const std::string strPath = PridPaths::path(m_szFileName);
    std::string strText;
    if (!readConfFile(strPath, strText)) return false;
    // An empty file has no lines (and fmemopen refuses an empty buffer).
    if (!strText.empty()) {
        // Lines are parsed from the in-memory copy, so the file itself is read only once.
        FILE* f = fmemopen(&strText[0], strText.size(), "r");
        if (f == nullptr) {
            PLOG(logTypeError, 0, "Failed to open %s\n", strPath.c_str());
            return false;
        }
        const bool bRead = parseConfStream(f);
        std::fclose(f);
        if (!bRead) return false;
    }
    // A file with no spans or chans line fails even if every line parsed.
    if (m_iNumSpans == 0) {
        PLOG(logTypeError, 0, "No spans defined\n");
        return false;
    }
    // Group lists are built only after all lines, because channels join groups while lines are
    // parsed; 1..63 is the range addGroups accepts.
    for (int g = 1; g <= 63; ++g) m_pApp->getGroup(g)->buildList();
    // The global settings reach the App only when the whole parse succeeded.
    std::snprintf(m_pApp->tandrelLocalAddr, sizeof m_pApp->tandrelLocalAddr, "%s", m_szLocalAddr);
    std::snprintf(m_pApp->tandrelRemoteAddr, sizeof m_pApp->tandrelRemoteAddr, "%s", m_szRemoteAddr);
    m_pApp->normalPort = m_uiNormalPort;
    m_pApp->priorityPort = m_uiPriorityPort;
    m_pApp->heartbeatTimeout = m_uiHeartbeatTimeout;
    m_pApp->numSpans = m_iNumSpans;
    m_pApp->verbosity = m_uiVerbosity;
    m_pApp->debugLog = m_bDebugLog;
    m_pApp->errorLog = m_bErrorLog;
    m_pApp->tandrelLog = m_bTandrelLog;
    m_pApp->debugLogLocal = m_uiDebugLogLocal;
    m_pApp->tandrelLogLocal = m_uiTandrelLogLocal;
    m_pApp->verboseLogLocal = m_uiVerboseLogLocal;
    m_pApp->appSupportsCalledPartyInfo = m_bAppCalled;
    m_pApp->appSupportsCallingPartyInfo = m_bAppCalling;
    m_pApp->appSupportsRdnisInfo = m_bAppRdnis;
    m_pApp->checkNumberFormat = !m_bDisableCheckNumberFormat;
    m_pApp->facilityWaitMs = m_uiFacilityWaitMs;
    return true;
}

bool ConfHandler::readConfFile(const std::string& in_strPath, std::string& out_strText) {
    // Opened without blocking (a FIFO would wait for a writer for ever) and
    // taken only when it is a regular file (a device such as /dev/zero
    // never ends); read whole, up to the cap, before any line is parsed.
    const int fd = open(in_strPath.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        PLOG(logTypeError, 0, "Failed to open %s: %s\n", in_strPath.c_str(), std::strerror(errno));
        return false;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        PLOG(logTypeError, 0, "Failed to open %s: not a regular file\n", in_strPath.c_str());
        return false;
    }
    out_strText.clear();
    char buf[4096];
    for (;;) {
        // A read cut short by a signal is retried rather than taken as an error.
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int iError = errno;
            close(fd);
            PLOG(logTypeError, 0, "Failed to read %s: %s\n", in_strPath.c_str(), std::strerror(iError));
            return false;
        }
        if (n == 0) break;
        // Checked before appending, so the text never exceeds MAX_FILE_SIZE; a file of exactly
        // that size is accepted.
        if (out_strText.size() + static_cast<size_t>(n) > MAX_FILE_SIZE) {
            close(fd);
            PLOG(logTypeError, 0, "Failed to read %s: larger than %d bytes\n", in_strPath.c_str(),
                 static_cast<int>(MAX_FILE_SIZE));
            return false;
        }
        out_strText.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return true;
}

// The line counter counts every line, comments and blank lines included, so error messages give
// the line number as it is in the file.
bool ConfHandler::parseConfStream(FILE* in_pFile) {
    char szBuffer[LINE_BUFFER];
    int iLine = 0;
    for (;;) {
        // Clearing the buffer means the memchr over the whole buffer below can find only this
        // line's newline, not one left from a longer previous line.
        std::memset(szBuffer, 0, sizeof szBuffer);
        if (!std::fgets(szBuffer, sizeof szBuffer, in_pFile)) break;
        ++iLine;
        // A line longer than the buffer is not cut into pieces read as lines
        // of their own (a value cut short, its end taken for another line):
        // it is refused, unless it is a comment.
        if (!std::memchr(szBuffer, '\n', sizeof szBuffer) && !std::feof(in_pFile)) {
            // If the next character is a newline, the line exactly filled the buffer and is whole;
            // with a LINE_BUFFER of 256, 255 characters then '\n' pass.
            int c = std::fgetc(in_pFile);
            if (c != '\n' && c != EOF) {
                // The rest of the line is drained, so the next fgets starts on the next line, and
                // is scanned for ';' to tell a long comment from a long setting.
                bool bComment = std::strchr(szBuffer, ';') != nullptr;
                for (; c != '\n' && c != EOF; c = std::fgetc(in_pFile)) bComment = bComment || c == ';';
                if (bComment) continue;
                PLOG(logTypeError, 0, "Error: line %d longer than %d characters\n", iLine, LINE_BUFFER - 1);
                return false;
            }
        }
        // A line with ';' anywhere is skipped whole, so "key = v ; note" sets nothing and no value
        // can contain ';'.
        if (std::strchr(szBuffer, ';')) continue;
        char* szLine = trim(szBuffer);
        if (*szLine == '\0') continue;
        char szCopy[LINE_BUFFER];
        // parseConfLine writes into its argument, so it gets a copy and szLine stays intact for
        // the error message.
        std::snprintf(szCopy, sizeof szCopy, "%s", szLine);
        if (!parseConfLine(szCopy)) {
            PLOG(logTypeError, 0, "Failed to parse line:%d [%s]\n", iLine, szLine);
            return false;
        }
    }
    return true;
}

// Case-insensitive yes or no; any other text refuses the line and leaves the flag as it was.
bool ConfHandler::setYN(const char* in_szValue, bool& out_b) {
    if (strcasecmp(in_szValue, "yes") == 0) out_b = true;
    else if (strcasecmp(in_szValue, "no") == 0) out_b = false;
    else return false;
    return true;
}

// strtol reads the leading decimal digits; the 0..in_lMax check is the only test, and the target
// keeps its value on refusal.
bool ConfHandler::setIntRange(const char* in_szValue, long in_lMax, unsigned int& out_ui) {
    const long l = std::strtol(in_szValue, nullptr, 10);
    if (l < 0 || l > in_lMax) return false;
    out_ui = static_cast<unsigned int>(l);
    return true;
}

// Accepts 0..0x7FFFFFFF.
bool ConfHandler::setIntNonNeg(const char* in_szValue, int& out_i) {
    const long l = std::strtol(in_szValue, nullptr, 10);
    if (l < 0 || l > 0x7FFFFFFF) return false;
    out_i = static_cast<int>(l);
    return true;
}

bool ConfHandler::setFacilityWait(const char* in_szValue) {
    // A negative wait would turn into weeks, and a text without digits into
    // no wait at all: both are refused, and so is a wait that does not fit
    // the milliseconds the call log prints.
    char* szEnd = nullptr;
    errno = 0;
    const long l = std::strtol(in_szValue, &szEnd, 10);
    // szEnd == in_szValue catches text with no digits and errno catches overflow; "-5" and "abc"
    // are refused, while "80ms" gives 80.
    if (szEnd == in_szValue || errno != 0 || l < 0 || l > FACILITY_WAIT_MAX) {
        PLOG(logTypeError, 0, "Error: Invalid wait_for_facility_timeout:%s (min:%d max:%d)\n", in_szValue, 0,
             FACILITY_WAIT_MAX);
        return false;
    }
    m_uiFacilityWaitMs = static_cast<unsigned int>(l);
    return true;
}

// The table's names are matched case-insensitively; a match on the table's end row returns its
// negative code and is refused too.
bool ConfHandler::setCode(const char* in_szValue, const code2txt* in_pTable, unsigned int& out_ui) {
    const int i = getTxt2Code(in_szValue, in_pTable);
    if (i < 0) return false;
    out_ui = static_cast<unsigned int>(i);
    return true;
}

bool ConfHandler::setSwitchType(const char* in_szValue) {
    unsigned int ui = 0;
    if (!setCode(in_szValue, tSwitchTypeTable, ui)) return false;
    m_uiSwitchType = ui;
    // Switch type 4 sets link type 2, which addSpan and addChan treat as 31 channels with channel
    // 16 left out; every other switch type sets link type 1. Link type is set nowhere else, so
    // switchtype must come before the spans it applies to.
    m_uiLinkType = ui == 4 ? 2 : 1;
    return true;
}

bool ConfHandler::setDChanLog(const char* in_szValue) {
    const int i = getTxt2Code(in_szValue, tDChanLogTable);
    if (i < 0) return false;
    // The cast keeps the low eight bits of the table's code.
    m_ucDChanLog = static_cast<uint8_t>(i);
    return true;
}

bool ConfHandler::setStrIpAddr(const char* in_szValue, char* out_szAddr) {
    int a[4] = {0, 0, 0, 0};
    int iEnd = -1;
    // %n records how many characters were consumed so trailing text can be detected; it is not
    // counted in the return value.
    const int n = std::sscanf(in_szValue, "%d.%d.%d.%d%n", &a[0], &a[1], &a[2], &a[3], &iEnd);
    if (n < 4) {
        PLOG(logTypeError, 0, "Failed to parse IP address (%s)\n", in_szValue);
        return false;
    }
    // The whole text must be the address, and it must fit its field.
    bool bOk = in_szValue[iEnd] == '\0' && std::strlen(in_szValue) < ADDR_SIZE;
    for (int v : a) bOk = bOk && v >= 0 && v <= 255;
    if (!bOk) {
        PLOG(logTypeError, 0, "Invalid IP address (%s)\n", in_szValue);
        return false;
    }
    std::snprintf(out_szAddr, ADDR_SIZE, "%s", in_szValue);
    return true;
}

bool ConfHandler::parseConfLine(char* io_szLine) {
    char* szEq = std::strchr(io_szLine, '=');
    // A line without '=' is ignored, not refused.
    if (szEq == nullptr) return true;
    *szEq = '\0';
    char* szKey = trim(io_szLine);
    char* szValue = trim(szEq + 1);
    // An empty value is ignored, so the setting keeps its earlier value.
    if (*szValue == '\0') return true;

    // Keys are matched without regard to case.
    auto is = [szKey](const char* k) { return strcasecmp(szKey, k) == 0; };
    if (is("debug_log")) return setYN(szValue, m_bDebugLog);
    if (is("error_log")) return setYN(szValue, m_bErrorLog);
    if (is("tandrel_log")) return setYN(szValue, m_bTandrelLog);
    if (is("dchan_log")) return setDChanLog(szValue);
    if (is("verbose")) return setIntRange(szValue, 10, m_uiVerbosity);
    // All three NFAS keys accept 0..64 and share one setter that picks its target by key.
    if (is("nfas_group") || is("nfas_primary") || is("nfas_secondary")) {
        unsigned int ui = 0;
        if (!setIntRange(szValue, 64, ui)) return false;
        (is("nfas_group") ? m_iNfasGroup : is("nfas_primary") ? m_iNfasPrimary : m_iNfasSecondary) =
            static_cast<int>(ui);
        return true;
    }
    if (is("signalling")) return setCode(szValue, tSignallingTable, m_uiSignalling);
    // These keys are accepted with a warning so older files still parse.
    if (is("inbound_earlymedia_mode") || is("outbound_earlymedia_mode")) {
        PLOG(logTypeError, 0, "Warning:%s is deprecated, parameter is ignored\n", szKey);
        return true;
    }
    if (is("switchtype")) return setSwitchType(szValue);
    if (is("group")) return addGroups(szValue);
    if (is("spans")) return addSpans(szValue);
    if (is("chans")) return addChans(szValue);
    if (is("tandrel_local_addr")) return setStrIpAddr(szValue, m_szLocalAddr);
    if (is("tandrel_remote_addr")) return setStrIpAddr(szValue, m_szRemoteAddr);
    if (is("tandrel_priority_port")) return setIntRange(szValue, 65535, m_uiPriorityPort);
    if (is("tandrel_normal_port")) return setIntRange(szValue, 65535, m_uiNormalPort);
    if (is("tandrel_heartbeat_timeout")) return setIntRange(szValue, 60, m_uiHeartbeatTimeout);
    if (is("debug_loglocal")) return setIntRange(szValue, 10, m_uiDebugLogLocal);
    if (is("tandrel_loglocal")) return setIntRange(szValue, 10, m_uiTandrelLogLocal);
    if (is("verbose_loglocal")) return setIntRange(szValue, 10, m_uiVerboseLogLocal);
    if (is("calling_party_npi")) return setIntNonNeg(szValue, m_iCallingNpi);
    if (is("called_party_npi")) return setIntNonNeg(szValue, m_iCalledNpi);
    if (is("calling_party_ton")) return setIntNonNeg(szValue, m_iCallingTon);
    if (is("called_party_ton")) return setIntNonNeg(szValue, m_iCalledTon);
    if (is("bc_transfer_cap")) return setIntNonNeg(szValue, m_iBcTransferCap);
    if (is("bc_l1_prot")) return setIntNonNeg(szValue, m_iBcL1Prot);
    if (is("disable_display_ie")) return setYN(szValue, m_bDisableDisplayIe);
    if (is("disable_check_number_format")) return setYN(szValue, m_bDisableCheckNumberFormat);
    if (is("app_supports_called_party_info")) return setYN(szValue, m_bAppCalled);
    if (is("app_supports_calling_party_info")) return setYN(szValue, m_bAppCalling);
    if (is("app_supports_rdnis_info")) return setYN(szValue, m_bAppRdnis);
    if (is("send_progress_indicator")) return setYN(szValue, m_bSendProgressIndicator);
    if (is("caller_name_in_facility")) return setYN(szValue, m_bCallerNameInFacility);
    if (is("wait_for_facility_timeout")) return setFacilityWait(szValue);
    // An unknown key refuses the line, and parseConfStream stops at it.
    return false;
}

// The list holds at most MAX_GROUP_LIST entries; ranges count each group they expand to.
bool ConfHandler::appendGroup(int in_iGroup) {
    if (m_iGroupCount >= MAX_GROUP_LIST) {
        PLOG(logTypeError, 0, "Error: group list longer than %d\n", MAX_GROUP_LIST);
        return false;
    }
    m_aiGroups[m_iGroupCount++] = in_iGroup;
    return true;
}

// Each group line replaces the list and applies to spans and channels listed after it; "1,3-5"
// gives 1, 3, 4, 5 with a count of 4. A failing line leaves the list partly filled.
bool ConfHandler::addGroups(char* in_szValue) {
    m_iGroupCount = 0;
    std::memset(m_aiGroups, 0, sizeof m_aiGroups);
    int iPrevious = 0;
    for (const ListItem& item : splitList(in_szValue)) {
        int g = 0;
        if (!readNumber(item.strText.c_str(), g) || g < 1 || g > 63) return false;
        if (item.cBefore == '-') {
            // A range must ascend: "5-3" and "3-3" are refused.
            if (g <= iPrevious) return false;
            for (int i = iPrevious + 1; i < g; ++i)
                if (!appendGroup(i)) return false;
        }
        if (!appendGroup(g)) return false;
        iPrevious = g;
    }
    return true;
}

// "1-3" adds spans 1, 2 and 3, each set from the current settings.
bool ConfHandler::addSpans(char* in_szValue) {
    int iPrevious = 0;
    for (const ListItem& item : splitList(in_szValue)) {
        int s = 0;
        if (!readNumber(item.strText.c_str(), s)) return false;
        // A number out of range gets addSpan's error line and refuses the line.
        if (s < 1 || s > Span::MAX_SPAN) return addSpan(s);
        if (item.cBefore == '-') {
            if (s <= iPrevious) return false;
            for (int i = iPrevious + 1; i < s; ++i) addSpan(i);
        }
        if (!addSpan(s)) return false;
        iPrevious = s;
    }
    return true;
}

// Items have the form s<span>c<channel>, and a range must stay in one span and ascend:
// "s1c1-s1c3,s2c7" adds three channels on span 1 and one on span 2.
bool ConfHandler::addChans(char* in_szValue) {
    int iPrevSpan = 0, iPrevChan = 0;
    for (const ListItem& item : splitList(in_szValue)) {
        int s = 0, c = 0, iEnd = -1;
        // The %n check refuses anything after the channel number, such as "s1c2x".
        if (std::sscanf(item.strText.c_str(), "s%dc%d%n", &s, &c, &iEnd) != 2 ||
            item.strText[static_cast<size_t>(iEnd)] != '\0')
            return false;
        // A span or channel out of range gets addChan's error line and
        // refuses the line, without touching the span.
        if (s < 1 || s > Span::MAX_SPAN) return addChan(s, c);
        // This is only the outer bound; addChan checks the channel again against the current link
        // type.
        if (c < 1 || c > Span::MAX_CHAN) {
            printInvalidChannel(c);
            return false;
        }
        if (item.cBefore == '-') {
            if (s != iPrevSpan || c <= iPrevChan) return false;
            for (int i = iPrevChan + 1; i < c; ++i) addChan(s, i);
        }
        if (!addChan(s, c)) return false;
        iPrevSpan = s;
        iPrevChan = c;
    }
    return true;
}

// Adds a whole span: link type 2 gets channels 1..31 except 16, any other link type gets 1..23, or
// 1..24 for an NFAS span that is neither primary nor secondary.
bool ConfHandler::addSpan(int in_iSpan) {
    if (in_iSpan < 1 || in_iSpan > Span::MAX_SPAN) {
        PLOG(logTypeError, 0, "Invalid span number:%d (min:%d max:%d)\n", in_iSpan, 1, Span::MAX_SPAN);
        return false;
    }
    Span* pSpan = m_pApp->getSpan(in_iSpan);
    // A span already set up by an earlier spans or chans line is refused.
    if (pSpan->getSpanUsed()) {
        PLOG(logTypeError, 0, "Span %d already in use\n", in_iSpan);
        return false;
    }
    if (m_iNfasGroup >= 0 && m_uiLinkType == 2) {
        PLOG(logTypeError, 0, "Nfas is not supported on E1\n");
        return false;
    }
    pSpan->setSpanUsed(true);
    pSpan->nfasGroup = m_iNfasGroup;
    // Primary and secondary are recognized by comparing span numbers with the NFAS settings.
    if (in_iSpan == m_iNfasPrimary) pSpan->nfasPrimary = true;
    else if (in_iSpan == m_iNfasSecondary) pSpan->nfasSecondary = true;
    if (m_uiLinkType == 2) {
        for (int c = 1; c <= 31; ++c) {
            if (c == 16) continue;
            pSpan->getBChan(c)->setConfigured(true);
            addChanToGroups(pSpan->getBChan(c));
        }
    } else {
        const bool bChannel24 = pSpan->nfasGroup >= 0 && !pSpan->nfasPrimary && !pSpan->nfasSecondary;
        for (int c = 1; c <= (bChannel24 ? 24 : 23); ++c) {
            pSpan->getBChan(c)->setConfigured(true);
            addChanToGroups(pSpan->getBChan(c));
        }
    }
    // Copies the current settings onto the span after its channels are marked.
    updateSpan(in_iSpan);
    if (m_iNfasGroup >= 0) {
        if (m_iNfasPrimary < 1) {
            PLOG(logTypeError, 0, "Error: Cannot have a NFAS span without a primary span\n");
            return false;
        }
        if (m_iNfasSecondary == m_iNfasPrimary) {
            PLOG(logTypeError, 0, "Error: span %d already configured as primary span\n", m_iNfasSecondary);
            return false;
        }
    }
    ++m_iNumSpans;
    return true;
}

// The first channel on an unused span sets up the span from the current settings; later channels
// on a used span must match its link type, signalling and switch type. These errors go to standard
// output through printf rather than to the log.
bool ConfHandler::addChan(int in_iSpan, int in_iChannel) {
    if (in_iSpan < 1 || in_iSpan > Span::MAX_SPAN) {
        std::printf("Error: Invalid span number:%d (min:%d max:%d)\n", in_iSpan, 1, Span::MAX_SPAN);
        return false;
    }
    Span* pSpan = m_pApp->getSpan(in_iSpan);
    if (pSpan->getSpanUsed()) {
        if (pSpan->getLinkType() != m_uiLinkType) {
            std::printf("Error: Span %d already configured as linktype:%s\n", in_iSpan,
                        getCode2Txt(static_cast<int>(pSpan->getLinkType()), tLinkTypeTable));
            return false;
        }
        if (pSpan->getSignalling() != m_uiSignalling) {
            std::printf("Error: Span %d already configured as signalling:%s\n", in_iSpan,
                        getCode2Txt(static_cast<int>(pSpan->getSignalling()), tSignallingTable));
            return false;
        }
        if (pSpan->getSwitchType() != m_uiSwitchType) {
            std::printf("Error: Span %d already configured as switchtype:%s\n", in_iSpan,
                        getCode2Txt(static_cast<int>(pSpan->getSwitchType()), tSwitchTypeTable));
            return false;
        }
    } else {
        updateSpan(in_iSpan);
        pSpan->setSpanUsed(true);
        ++m_iNumSpans;
    }
    const bool bE1 = m_uiLinkType == 2;
    // Link type 2 allows 1..31 without 16, any other link type 1..23; with link type 1, channel 24
    // is refused.
    if (in_iChannel < 1 || in_iChannel > (bE1 ? 31 : 23) || (bE1 && in_iChannel == 16)) {
        printInvalidChannel(in_iChannel);
        return false;
    }
    BChan* pChan = pSpan->getBChan(in_iChannel);
    // A channel listed twice, or already added by a spans line, is refused.
    if (pChan->isConfigured()) {
        std::printf("Error: Channel %d already in use\n", in_iChannel);
        return false;
    }
    pChan->setConfigured(true);
    return addChanToGroups(pChan);
}

void ConfHandler::printInvalidChannel(int in_iChannel) const {
    std::printf("Error: Invalid channel number:%d (min:%d,max:%d)\n", in_iChannel, 1, m_uiLinkType == 2 ? 31 : 23);
}

// The channel's own group number is set once, to the first entry of the current list, only while
// it is still 0; the channel is then added to every nonzero group in the list. It returns true on
// every path.
bool ConfHandler::addChanToGroups(BChan* in_pChan) {
    if (in_pChan->getGroupNo() == 0 && m_iGroupCount > 0) in_pChan->setGroupNo(m_aiGroups[0]);
    for (int i = 0; i < m_iGroupCount; ++i) {
        const int g = m_aiGroups[i];
        // Zeroed entries left by the memset in addGroups are skipped.
        if (g == 0) continue;
        PLOG(logTypeDebug, 0, "s%dc%d added to grp:%d\n", in_pChan->getSpan()->getSpanNo(), in_pChan->getChanNo(), g);
        if (Group* pGroup = m_pApp->getGroup(g)) pGroup->addBChan(in_pChan);
    }
    return true;
}

// Copies the current settings onto a span; each dial-plan byte is split into type of number (bits
// 4..6) and numbering plan (low 4 bits), so 0x21 gives type 2 and plan 1.
bool ConfHandler::updateSpan(int in_iSpan) {
    Span* pSpan = m_pApp->getSpan(in_iSpan);
    if (pSpan == nullptr) return false;
    pSpan->setLinkType(m_uiLinkType);
    pSpan->setSignalling(m_uiSignalling);
    pSpan->setSwitchType(m_uiSwitchType);
    pSpan->setDChanLog(m_ucDChanLog);
    // Copies all five prefix entries.
    for (unsigned int i = 0; i < 5; ++i) pSpan->setNumPrefix(i, m_aszPrefix[i]);
    pSpan->setIECalledPartyTypeOfNumber(static_cast<uint8_t>((m_ucCalledDialPlan >> 4) & 7));
    pSpan->setIECalledPartyNumberingPlan(static_cast<uint8_t>(m_ucCalledDialPlan & 0x0F));
    pSpan->setIECallingPartyTypeOfNumber(static_cast<uint8_t>((m_ucCallingDialPlan >> 4) & 7));
    pSpan->setIECallingPartyNumberingPlan(static_cast<uint8_t>(m_ucCallingDialPlan & 0x0F));
    pSpan->setIERedirectingNumberTypeOfNumber(static_cast<uint8_t>((m_ucRedirDialPlan >> 4) & 7));
    pSpan->setIERedirectingNumberNumberingPlan(static_cast<uint8_t>(m_ucRedirDialPlan & 0x0F));
    // The D channel is 16 for link type 2 and 24 otherwise.
    pSpan->setDChanNo(m_uiLinkType == 2 ? 16 : 24);
    pSpan->callingNpi = m_iCallingNpi;
    pSpan->calledNpi = m_iCalledNpi;
    pSpan->callingTon = m_iCallingTon;
    pSpan->calledTon = m_iCalledTon;
    pSpan->bcTransferCap = m_iBcTransferCap;
    pSpan->bcL1Prot = m_iBcL1Prot;
    pSpan->disableDisplayIe = m_bDisableDisplayIe;
    pSpan->setSendProgressIndicator(m_bSendProgressIndicator);
    pSpan->callerNameInFacility = m_bCallerNameInFacility;
    return true;
}
