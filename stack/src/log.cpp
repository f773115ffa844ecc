// The kit's trace hooks, its channel and per-call log hooks, the call-state
// hooks and the LAPD and Q.931 trace hooks.
#include "StackPort.h"
#include "TraceDecoders.h"
#include "TraceNames.h"
#include "TsLinkChannel.h"

#include <pstn/IsdnMessage.h>

#include <telvaro/AceCleanup.h>
#include <telvaro/Assertion.h>
#include <telvaro/Logger.h>
#include <telvaro/StringUtil.h>

#include <cstdarg>
#include <cstdio>
#include <sstream>
#include <string>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.pstn.zuredidu.TsLink")

using namespace Telvaro;

namespace {

Logger& lapdLogger() {
    static AceCleanupLogger* const s_pLogger = new AceCleanupLogger("voxmantle.pstn.zuredidu.LapD");
    return *s_pLogger;
}
// Taking the address here creates the LapD logger at load time rather than on the first LAPD
// trace.
[[maybe_unused]] Logger* const s_pLapdAtLoad = &lapdLogger();

// MAX_CHANNEL_LINE caps formatted channel lines, and LEVEL_OFF is returned for level indices that
// match no ZKIT level.
enum { MAX_CHANNEL_LINE = 4096, LEVEL_OFF = 60000 };

int levelOfIndex(int in_iIndex) {
    switch (in_iIndex) {
    case ZKIT_LOG_TRACE:
        return TRACE_LOG_LEVEL;
    case ZKIT_LOG_DEBUG:
        return DEBUG_LOG_LEVEL;
    case ZKIT_LOG_INFO:
        return INFO_LOG_LEVEL;
    case ZKIT_LOG_WARN:
        return WARN_LOG_LEVEL;
    case ZKIT_LOG_ERROR:
        return ERROR_LOG_LEVEL;
    case ZKIT_LOG_FATAL:
        return FATAL_LOG_LEVEL;
    default:
        return LEVEL_OFF;
    }
}

void kitLog(int in_iLevel, const std::string& in_strText) {
    const Logger& logger = *fileScopeLogger();
    // Writes only when the level is enabled and at least one appender is chained, so forcedLog is
    // never called with nowhere to write.
    if (logger.isEnabledFor(in_iLevel) && logger.getChainedNumAppender() != 0) {
        logger.forcedLog(in_iLevel, in_strText, "log", 0);
    }
}

unsigned char lapState() {
    // Reports state 0 when no LAP data has been set up.
    return Lap_data != nullptr ? Lap_data->state : 0;
}

bool lapWanted(unsigned char in_ucIfc) {
    // Wanted if the interface's channel 0 log takes DEBUG or the LapD logger does.
    return isLoggerEnabled(static_cast<unsigned short>(in_ucIfc << 8), DEBUG_LOG_LEVEL) ||
           lapdLogger().isEnabledFor(DEBUG_LOG_LEVEL);
}

// Whether the Q.931 trace of a message on interface in_ucIfc can reach a
// channel log at INFO: the message's own channel, or any channel of an
// interface that in_ucIfc signals for (the channel of a call found in the
// call records).
bool anyCallChannelLogs(unsigned char in_ucIfc, unsigned short in_usChan) {
    if (isLoggerEnabled(in_usChan, INFO_LOG_LEVEL)) return true;
    for (unsigned int uiIfc = 0; uiIfc < MAX_NUM_IFC; ++uiIfc) {
        // An interface whose entry is ZKIT_NO_INTERFACE counts as signalling for itself. For
        // example, if Signaling_Interface[2] is 0 and in_ucIfc is 0, channels 0x0200 through
        // 0x02MAX_CHANNEL are checked.
        const unsigned int uiSig = Signaling_Interface[uiIfc] != ZKIT_NO_INTERFACE ? Signaling_Interface[uiIfc] : uiIfc;
        if (uiSig != in_ucIfc) continue;
        for (unsigned int uiChan = 0; uiChan <= ChannelManager::MAX_CHANNEL; ++uiChan) {
            if (isLoggerEnabled(static_cast<unsigned short>(uiIfc << 8 | uiChan), INFO_LOG_LEVEL)) return true;
        }
    }
    return false;
}

void writeLap(unsigned char in_ucIfc, const std::string& in_strText) {
    // The same line can appear twice: once in the interface channel log (or the file logger when
    // no channel matches) and once in the LapD logger.
    Zuredidu::channelLogText(static_cast<unsigned short>(in_ucIfc << 8), in_strText, DEBUG_LOG_LEVEL);
    if (lapdLogger().isEnabledFor(DEBUG_LOG_LEVEL) && lapdLogger().getChainedNumAppender() != 0) {
        lapdLogger().forcedLog(DEBUG_LOG_LEVEL, in_strText, "log", 0);
    }
}

} // namespace

namespace Zuredidu {

void channelLogText(unsigned short in_usChanType, const std::string& in_strText, int in_iLevel) {
    // An unknown channel type falls back to the file-scope logger, so no text is lost for want of
    // a channel.
    TsLink::Channel* pChannel = ChannelManager::getInstance()->findChannel(in_usChanType);
    if (pChannel != nullptr) {
        pChannel->getChannelLogger().log(in_iLevel, in_strText, "", 0);
    } else {
        kitLog(in_iLevel, in_strText);
    }
}

} // namespace Zuredidu

// C++ hook: the text of a stream as one channel log line.
void ChannelLogStream(unsigned short in_usChanType, const std::ostringstream& in_stream, int in_iLevel) {
    Zuredidu::channelLogText(in_usChanType, in_stream.str(), in_iLevel);
}

extern "C" {

// ---- kit traces -------------------------------------------------------------------
void log_msg(const char* in_szText) {
    if (!fileScopeLogger()->isEnabledFor(DEBUG_LOG_LEVEL)) return;
    kitLog(DEBUG_LOG_LEVEL, in_szText != nullptr ? in_szText : "");
}

void log_hex(unsigned long in_ulValue) {
    if (!fileScopeLogger()->isEnabledFor(DEBUG_LOG_LEVEL)) return;
    char szText[8];
    // The value is masked to 16 bits, so it prints as at most four hex digits and fits the 8-byte
    // buffer with its terminator; for example, 0x12345 prints as "2345".
    std::snprintf(szText, sizeof(szText), "%lx", in_ulValue & 0xFFFF);
    kitLog(DEBUG_LOG_LEVEL, szText);
}

void log_hex_string(const unsigned char* in_pBytes, int in_iCount) {
    if (!fileScopeLogger()->isEnabledFor(DEBUG_LOG_LEVEL)) return;
    static const char s_acDigits[] = "0123456789abcdef";
    std::string strText;
    // A null byte pointer yields an empty line rather than a read.
    for (int i = 0; in_pBytes != nullptr && i < in_iCount; ++i) strText += s_acDigits[in_pBytes[i] & 0x0F];
    kitLog(DEBUG_LOG_LEVEL, strText);
}

void log_stat(unsigned short in_usCode) {
    // The cause name is looked up even when DEBUG is off, so an unknown code still produces a
    // warning.
    kitLog(DEBUG_LOG_LEVEL, std::string("NLS_STAT_IN(") + getStatCauseStr(in_usCode) + ").");
}

void fatal_error(const char* in_szText) {
    kitLog(ERROR_LOG_LEVEL, in_szText != nullptr ? in_szText : "");
    // The text is logged at ERROR before the assertion failure is raised, so it is recorded
    // whatever the assertion handler does.
    Assertion(false, "false && \"fatal_error\"", *fileScopeLogger(), __FILE__, __LINE__);
}

void log_init(void) {}

const char* getStatCauseStr(unsigned short in_usCode) {
    const char* szName = Zuredidu::findStatCauseName(in_usCode);
    if (szName != nullptr) return szName;
    // Only the low byte of the code appears in the warning; for example, 0x1A3 is reported as
    // 0xa3.
    TELVARO_LOG_WARN(*fileScopeLogger(), "UNIDENTIFIED CAUSE=0x" << std::hex << (in_usCode & 0xFF));
    return "UNIDENTIFIED CAUSE";
}

const char* log_GetTimerName(int in_iType) {
    return Zuredidu::getCasTimerName(in_iType);
}

const char* getZurediduLogModuleName(int in_iModule) {
    return Zuredidu::ZurediduLogModuleToString::instance().getName(in_iModule);
}

// ---- channel logs ---------------------------------------------------------------------
bool getChannelLogger(unsigned short in_usChanType, void** inout_ppLogger) {
    TsLink::Channel* pChannel = ChannelManager::getInstance()->findChannel(in_usChanType);
    // The out pointer is nulled when no channel matches, so it is never left holding a stale
    // value; the return value says whether a channel was found.
    if (inout_ppLogger != nullptr) *inout_ppLogger = pChannel != nullptr ? &pChannel->getChannelLogger() : nullptr;
    return pChannel != nullptr;
}

bool isLoggerEnabled(unsigned short in_usChanType, int in_iLevel) {
    TsLink::Channel* pChannel = ChannelManager::getInstance()->findChannel(in_usChanType);
    if (pChannel != nullptr) return pChannel->isEnabled(in_iLevel);
    // Without a channel, enablement is decided by the file-scope logger, which matches where
    // channelLogText then writes.
    return fileScopeLogger()->isEnabledFor(in_iLevel);
}

void ChannelLogf(unsigned short in_usChanType, int in_iLevelIndex, int in_iModule, const char* in_szFormat, ...) {
    const int iLevel = levelOfIndex(in_iLevelIndex);
    // Enablement is checked before formatting, so disabled levels cost no vsnprintf.
    if (!isLoggerEnabled(in_usChanType, iLevel) || in_szFormat == nullptr) return;
    char szText[MAX_CHANNEL_LINE + 1];
    va_list args;
    va_start(args, in_szFormat);
    // vsnprintf returns the length the full text would need, which lets an over-long line be
    // detected even though the buffer holds at most 4096 characters.
    const int iLength = std::vsnprintf(szText, sizeof(szText), in_szFormat, args);
    va_end(args);
    // An encoding error or a line longer than 4096 characters is dropped whole with an error,
    // rather than logged truncated.
    if (iLength < 0 || iLength > MAX_CHANNEL_LINE) {
        TELVARO_LOG_ERROR(*fileScopeLogger(), "Unable to log, statement is too long");
        return;
    }
    std::string strLine = "[";
    strLine += getZurediduLogModuleName(in_iModule);
    strLine += "] ";
    strLine += szText;
    Zuredidu::channelLogText(in_usChanType, strLine, iLevel);
}

void ChannelLog(unsigned short in_usChanType, int in_iLevelIndex, int in_iModule, const char* in_szText) {
    // The text is passed as a "%s" argument so any percent signs in it are printed as they are
    // rather than read as format directives.
    ChannelLogf(in_usChanType, in_iLevelIndex, in_iModule, "%s", in_szText != nullptr ? in_szText : "");
}

// ---- per-call logs ---------------------------------------------------------------------
void callStart(unsigned short in_usChanType, const char* in_szCallId) {
    TsLink::Channel* pChannel = ChannelManager::getInstance()->findChannel(in_usChanType);
    if (pChannel != nullptr && in_szCallId != nullptr) pChannel->callStart(in_szCallId);
}

const char* callStartWithNewId(unsigned short in_usChanType) {
    TsLink::Channel* pChannel = ChannelManager::getInstance()->findChannel(in_usChanType);
    if (pChannel == nullptr) return "";
    std::string strId;
    UUID().convertTo(strId);
    pChannel->callStart(strId.c_str());
    // The id is returned from the channel logger's copy, because strId is destroyed when this
    // function returns.
    const char* szId = pChannel->getChannelLogger().getCallId();
    return szId != nullptr ? szId : "";
}

void callEnd(unsigned short in_usChanType) {
    TsLink::Channel* pChannel = ChannelManager::getInstance()->findChannel(in_usChanType);
    if (pChannel != nullptr) pChannel->getChannelLogger().callEnd();
}

// ---- call-state hooks --------------------------------------------------------------------
void pri_state_chg_proc(unsigned char in_ucIfc, unsigned char in_ucPrevState, unsigned char in_ucPrim,
                        unsigned short in_usChanType, pri_call_record* in_pRecord) {
    // Only real state changes are traced.
    if (in_pRecord == nullptr || in_pRecord->NLS_state == in_ucPrevState) return;
    // Start requests and the layer-parameter get/set range of primitives are ignored.
    if (in_ucPrim == N_START_RQ || (in_ucPrim >= N_GET_LAYER_PARM_RQ && in_ucPrim <= N_SET_LAYER_PARM_RQ)) return;
    // The record's own channel takes precedence, and in_usChanType is used only when the record
    // has none.
    const unsigned short usChan = in_pRecord->chantype != ZKIT_CHANTYPE_NONE ? in_pRecord->chantype : in_usChanType;
    if (isLoggerEnabled(usChan, DEBUG_LOG_LEVEL)) {
        std::ostringstream text;
        text << "NLS State if=" << unsigned(in_ucIfc) << " crv=" << in_pRecord->crv << " conn_id=" << in_pRecord->conn_id
             << "   [" << unsigned(in_ucPrevState) << "] --> [" << unsigned(in_pRecord->NLS_state) << "]";
        Zuredidu::channelLogText(usChan, text.str(), DEBUG_LOG_LEVEL);
    }
    // Only a return to the null state ends the call. The call log is closed, and a channel still
    // in OPENING or CLOSING gets its open or close retried now that the call is gone.
    if (in_pRecord->NLS_state != NLS_STATE_NULL) return;
    TsLink::Channel* pChannel = ChannelManager::getInstance()->findChannel(usChan);
    if (pChannel == nullptr) return;
    pChannel->getChannelLogger().callEnd();
    if (pChannel->getState() == TsLink::OPENING) (void)pChannel->open();
    else if (pChannel->getState() == TsLink::CLOSING) (void)pChannel->close();
}

void cas_state_chg_proc(unsigned char in_ucPrevState, cas_call_record* in_pRecord) {
    // Only a transition into state 0 from some other state is acted on.
    if (in_pRecord == nullptr || in_pRecord->state == in_ucPrevState || in_pRecord->state != 0) return;
    TsLink::Channel* pChannel = ChannelManager::getInstance()->findChannel(in_pRecord->chantype);
    if (pChannel == nullptr) return;
    pChannel->getChannelLogger().callEnd();
    if (pChannel->getState() == TsLink::OPENING) (void)pChannel->open();
    else if (pChannel->getState() == TsLink::CLOSING) (void)pChannel->close();
}

// ---- LAPD and Q.931 traces -------------------------------------------------------------------
void log_new_lap_state(unsigned char in_ucIfc) {
    if (!lapWanted(in_ucIfc)) return;
    writeLap(in_ucIfc, Zuredidu::formatLapState(in_ucIfc, lapState()));
}

void log_lap(unsigned char in_ucIfc, int in_iSent, unsigned short in_usToken) {
    if (!lapWanted(in_ucIfc)) return;
    writeLap(in_ucIfc, Zuredidu::formatLapPrimitive(in_ucIfc, lapState(), in_iSent != 0, in_usToken));
}

void logLapMsg(unsigned char in_ucIfc, int in_iDirection, const unsigned char* in_pFrame, int in_iLength) {
    // LAPD frames are logged on the interface's channel 0.
    const unsigned short usChan = static_cast<unsigned short>(in_ucIfc << 8);
    if (!isLoggerEnabled(usChan, DEBUG_LOG_LEVEL)) return;
    // An interface number of MAX_NUM_IFC or above gives false without reading Swv_model; otherwise
    // the flag is true when bit 0x80 of the model is clear.
    const bool bReverse = in_ucIfc < MAX_NUM_IFC && (Swv_model[in_ucIfc] & 0x80) == 0;
    Zuredidu::channelLogText(usChan,
                             Zuredidu::decodeLapdFrame(in_iDirection == 1, in_pFrame,
                                                       in_pFrame != nullptr ? in_iLength : 0, bReverse),
                             DEBUG_LOG_LEVEL);
}

void priLogMsg(unsigned char in_ucIfc, l2_l3_msg* in_pMsg, int in_iSent) {
    if (in_pMsg == nullptr || in_ucIfc >= MAX_NUM_IFC) return;
    // The trace goes to the message's pchan by default; a call record with a matching call
    // reference below replaces it with that call's channel.
    unsigned short usChan = in_pMsg->pchan;
    const Zuredidu::Layer3Octets octets = Zuredidu::locateLayer3(*in_pMsg);
    // The call records are searched only when a line can come of it: the
    // search lines themselves, or a channel log of the interface's calls
    // that takes the trace.
    const Logger& logger = *fileScopeLogger();
    const bool bSearchLines = logger.isEnabledFor(DEBUG_LOG_LEVEL) && logger.getChainedNumAppender() != 0;
    if (octets.bPresent && PRIGD != nullptr && (bSearchLines || anyCallChannelLogs(in_ucIfc, usChan))) {
        const Zuredidu::CallReference crv =
            Zuredidu::readCallReference(octets.pOctets, octets.szLength, in_iSent == 0);
        if (crv.bValid) {
            bool bFound = false;
            for (unsigned int ui = ZKIT_FIRST_CALL_RECORD; ui <= ZKIT_LAST_CALL_RECORD; ++ui) {
                const pri_call_record& record = PRIGD->calls[ui];
                if (record.conn_id == CONN_ID_INVALID) continue;
                // Each record's interface is taken from the high byte of its channel type and then
                // mapped to its signalling interface, so only records on the interface that
                // carries this message can match.
                unsigned int uiRecIfc = record.chantype >> 8;
                if (uiRecIfc < MAX_NUM_IFC && Signaling_Interface[uiRecIfc] != ZKIT_NO_INTERFACE) {
                    uiRecIfc = Signaling_Interface[uiRecIfc];
                }
                if (bSearchLines) {
                    TELVARO_LOG_DEBUG(logger, std::hex << "lc_ptr->chantype=0x" << record.chantype
                                                       << ", l2_msg_ptr->pchan=0x" << in_pMsg->pchan
                                                       << ", lc_interface=0x" << uiRecIfc << ", ucInterface-0x"
                                                       << unsigned(in_ucIfc));
                }
                // A record matches only on the same signalling interface and when pri_cmp_crv
                // returns 1; the first match wins.
                if (uiRecIfc == in_ucIfc &&
                    pri_cmp_crv(&record, static_cast<unsigned short>(crv.uiValue),
                                static_cast<unsigned char>(crv.uiLength)) == 1) {
                    usChan = record.chantype;
                    bFound = true;
                    break;
                }
            }
            TELVARO_LOG_DEBUG(logger, std::hex << (bFound ? "found existing connection (pchan=0x"
                                                          : "new connection (pchan=0x")
                                               << usChan << ", CRV=0x" << crv.uiValue << ")");
        }
    }
    // Enablement is checked on the final channel, which may differ from pchan after the search.
    if (!isLoggerEnabled(usChan, INFO_LOG_LEVEL)) return;
    const Zuredidu::Q931Trace trace = Zuredidu::formatQ931Trace(in_ucIfc, *in_pMsg, in_iSent != 0,
                                                                Signaling_Interface[in_ucIfc],
                                                                isLoggerEnabled(usChan, DEBUG_LOG_LEVEL));
    // An empty trace writes nothing.
    if (trace.strText.empty()) return;
    Zuredidu::channelLogText(usChan, trace.strText, trace.iLevel);
}

} // extern "C"
