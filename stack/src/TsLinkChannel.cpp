// The per-channel request and indication filter.
#include "TsLinkChannel.h"

#include "StackPort.h"
#include "ZurediduStackEvent.h"

#include <telvaro/AceCleanup.h>
#include <telvaro/Assertion.h>
#include <telvaro/Logger.h>
#include <telvaro/SingletonRegistry.h>

#include <cstring>
#include <sstream>
#include <unistd.h>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.pstn.zuredidu.TsLinkChannel")

namespace Telvaro {

namespace {

const char* stateName(int in_iState) {
    switch (in_iState) {
    case TsLink::CLOSED:
        return "CLOSED";
    case TsLink::OPENING:
        return "OPENING";
    case TsLink::OPEN:
        return "OPEN";
    case TsLink::CLOSING:
        return "CLOSING";
    default:
        return "???";
    }
}

// True for both CAS variants, T1 and E1. open and close treat any type that is neither CAS nor PRI
// as an assertion failure.
bool isCas(unsigned int in_uiIfc) {
    return Interface_type[in_uiIfc] == INTERFACE_TYPE_CAS_T1 || Interface_type[in_uiIfc] == INTERFACE_TYPE_CAS_E1;
}

} // namespace

namespace TsLink {

// m_iCachedLevel of -1 means no level is cached, so isEnabled asks the channel logger each time
// until callStart stores one.
Channel::Channel(unsigned int in_uiInterface, unsigned int in_uiChannel, ChannelManager& in_manager)
    : m_logger(CallLogger("voxmantle.pstn.zuredidu.TsLinkChannel")), m_uiInterface(in_uiInterface),
      m_uiChannel(in_uiChannel), m_manager(in_manager), m_eState(CLOSED), m_bQuiet(false), m_channelLogger(),
      m_iCachedLevel(-1) {}

// Ends any call on the old logger before replacing it. The state is set to CLOSED directly rather
// than through state(), so no close confirmation is sent.
void Channel::reset() {
    m_channelLogger.callEnd();
    m_eState = CLOSED;
    m_bQuiet = false;
    m_channelLogger = CallLogger();
    m_iCachedLevel = -1;
}

// A new logger may have a different level, so the cached level is dropped.
void Channel::setChannelLogger(const CallLogger& in_logger) {
    m_channelLogger = in_logger;
    m_iCachedLevel = -1;
}

// With a cached level the check is a plain comparison; for example, a cached 20000 enables 20000
// and 30000 but not 10000.
bool Channel::isEnabled(int in_iLevel) const {
    if (m_iCachedLevel >= 0) return in_iLevel >= m_iCachedLevel;
    return m_channelLogger.isEnabledFor(in_iLevel);
}

// An OPEN channel passes everything. In any other state only open and close requests pass, plus
// connect, status and call-present indications; everything else is logged and refused.
bool Channel::accept(unsigned char in_ucPrimitive, bool in_bIndication) {
    switch (m_eState) {
    case OPEN:
        return true;
    case CLOSED:
    case OPENING:
    case CLOSING:
        if (in_ucPrimitive == N_CHAN_OPEN_RQ || in_ucPrimitive == N_CHAN_CLOSE_RQ) return true;
        if (in_bIndication && (in_ucPrimitive == N_CONNECT_INDICATION || in_ucPrimitive == N_STATUS_INDICATION ||
                               in_ucPrimitive == N_CALL_PRESENT_INDICATION)) {
            return true;
        }
        {
            std::ostringstream text;
            text << "Channel " << m_uiChannel << " of interface " << m_uiInterface
                 << "is not open, message is rejected." << " Prim=" << std::hex << unsigned(in_ucPrimitive);
            log_msg(text.str().c_str());
        }
        return false;
    default:
        return false;
    }
}

bool Channel::acceptRequest(unsigned char in_ucPrimitive) {
    return accept(in_ucPrimitive, false);
}

bool Channel::acceptIndication(unsigned char in_ucPrimitive) {
    return accept(in_ucPrimitive, true);
}

// Returns true only for the two primitives it handles. The state change runs open() or close()
// immediately, which may move the channel on to OPEN or CLOSED before this returns.
bool Channel::processRequest(const l4_ce_l3_msg& in_msg) {
    switch (in_msg.primitive) {
    case N_CHAN_OPEN_RQ:
        m_bQuiet = false;
        if (m_eState != OPEN) state(OPENING);
        return true;
    case N_CHAN_CLOSE_RQ:
        // A cause[0] of 0 makes the close silent: sendConfirmation then sends nothing, including
        // the close confirmation from this same call. Quiet stays set until the next open request
        // or reset.
        m_bQuiet = in_msg.cause[0] == 0;
        // A second close request while already CLOSING does not call close() again, because
        // state() returns at its equality check.
        if (m_eState != CLOSED) state(CLOSING);
        return true;
    default:
        return false;
    }
}

// An unopened channel answers an incoming call itself by sending a release back. It returns false
// when the message is left for normal handling.
bool Channel::processIndication(const l4_ce_l3_msg& in_msg) {
    if (m_eState == OPEN) return false;
    if (in_msg.primitive != N_CONNECT_INDICATION && in_msg.primitive != N_CALL_PRESENT_INDICATION) return false;
    l4_ce_l3_msg release;
    std::memset(&release, 0, sizeof(release));
    release.primitive = N_REL_RQ;
    // CAS T1 interfaces whose mode has low bits 01 get N_DISC_RQ instead of N_REL_RQ.
    if (Interface_type[m_uiInterface] == INTERFACE_TYPE_CAS_T1 && (TELVARO_CAS_MODE[m_uiInterface] & 3) == 1) {
        release.primitive = N_DISC_RQ;
    }
    release.src = ZKIT_REQUEST_SRC;
    release.lci = in_msg.lci;
    release.cause[0] = 21;
    release.lci_chantype = chanType();
    // The request holds pointers into the local release message; it is written before the function
    // returns.
    l4_ce_request request;
    std::memset(&request, 0, sizeof(request));
    request.pid = Zuredidu::requestPid();
    request.msg = &release;
    request.conn_id = &release.lci;
    (void)write_tsi_api_no_state_check(32, &request);
    return true;
}

// For PRI, the first call record whose chantype matches decides, and no match means not busy. For
// CAS, the per-channel busy flag decides; missing global data or a channel at or past
// MAX_B_CH_CEPT counts as not busy.
bool Channel::busy() const {
    if (Interface_type[m_uiInterface] == INTERFACE_TYPE_ISDN_PRI) {
        if (PRIGD == nullptr) return false;
        for (unsigned int ui = ZKIT_FIRST_CALL_RECORD; ui <= ZKIT_LAST_CALL_RECORD; ++ui) {
            if (PRIGD->calls[ui].chantype == chanType()) return PRIGD->calls[ui].NLS_state != NLS_STATE_NULL;
        }
        return false;
    }
    if (CASGD == nullptr || m_uiChannel >= MAX_B_CH_CEPT) return false;
    return CASGD->chan[m_uiInterface][m_uiChannel].busy != 0;
}

// Called from state(OPENING). A channel that is not busy moves to OPEN. Otherwise state(OPENING)
// does nothing, because the state is already OPENING, so the channel waits there until open runs
// again.
bool Channel::open() {
    if (Interface_type[m_uiInterface] != INTERFACE_TYPE_ISDN_PRI && !isCas(m_uiInterface)) {
        Assertion(false, "false", m_logger, __FILE__, __LINE__);
        state(OPENING);
        return false;
    }
    if (busy()) {
        state(OPENING);
        return false;
    }
    state(OPEN);
    return true;
}

// Mirrors open: a channel that is not busy moves to CLOSED and gets its close confirmation, while
// a busy one stays CLOSING.
bool Channel::close() {
    if (Interface_type[m_uiInterface] != INTERFACE_TYPE_ISDN_PRI && !isCas(m_uiInterface)) {
        Assertion(false, "false", m_logger, __FILE__, __LINE__);
        state(CLOSING);
        return false;
    }
    if (busy()) {
        state(CLOSING);
        return false;
    }
    state(CLOSED);
    return true;
}

// The new state is stored before the switch, so the nested state() calls made by open() and
// close() see it and return at the equality check.
void Channel::state(ChannelState in_eNewState) {
    TELVARO_TRACE_SCOPE(m_channelLogger, "TsLink::Channel::state");
    TELVARO_LOG_DEBUG(m_channelLogger, "TsLink::Channel::state" << " : " << "m_State=" << stateName(m_eState));
    TELVARO_LOG_DEBUG(m_channelLogger, "TsLink::Channel::state" << " : " << "in_NewState=" << stateName(in_eNewState));
    if (in_eNewState == m_eState) return;
    m_eState = in_eNewState;
    switch (in_eNewState) {
    case CLOSED:
        (void)sendConfirmation(N_CHAN_CLOSE_CF, 0);
        break;
    case OPENING:
        (void)open();
        break;
    case OPEN: {
        (void)sendConfirmation(N_CHAN_OPEN_CF, 0);
        // Line-ready is sent only when the first data-link state entry of the signalling interface
        // is established. An unset or out-of-range Signaling_Interface falls back to the channel's
        // own interface.
        unsigned int uiSig = Signaling_Interface[m_uiInterface];
        if (uiSig == ZKIT_NO_INTERFACE || uiSig >= MAX_NUM_IFC) uiSig = m_uiInterface;
        if (PRIGD != nullptr && PRIGD->dl_state[uiSig][0] == DL_STATE_ESTABLISHED) {
            (void)sendConfirmation(N_STATUS_INDICATION, LINE_READY);
        }
        break;
    }
    case CLOSING:
        (void)close();
        break;
    default:
        Assertion(false, "false", m_logger, __FILE__, __LINE__);
        break;
    }
}

// Sends the primitive with in_ucValue in cause[0] and CONN_ID_INVALID as lci, through the
// manager's queue. In quiet mode it reports success without sending anything.
bool Channel::sendConfirmation(unsigned char in_ucPrimitive, unsigned char in_ucValue) {
    TELVARO_TRACE_SCOPE(m_channelLogger, "Channel::sendConfirmation");
    if (m_bQuiet) return true;
    l4_ce_l3_msg msg;
    std::memset(&msg, 0, sizeof(msg));
    msg.primitive = in_ucPrimitive;
    msg.lci = CONN_ID_INVALID;
    msg.cause[0] = in_ucValue;
    msg.lci_chantype = chanType();
    return m_manager.sendConfirmation(msg);
}

// Once a call starts, the chained level is cached, so isEnabled stops asking the logger until
// setChannelLogger or reset clears the cache.
void Channel::callStart(const char* in_szCallId) {
    m_channelLogger.callStart(in_szCallId);
    m_iCachedLevel = m_channelLogger.getChainedLogLevel();
}

} // namespace TsLink

// Creates one channel for every interface/channel pair, including 0 and the MAX values, stored
// flat: channel (i, c) sits at i * (MAX_CHANNEL + 1) + c.
ChannelManager::ChannelManager() : m_pEventQ(nullptr) {
    m_vecChannels.reserve((MAX_INTERFACE + 1) * (MAX_CHANNEL + 1));
    for (unsigned int uiIfc = 0; uiIfc <= MAX_INTERFACE; ++uiIfc) {
        for (unsigned int uiChan = 0; uiChan <= MAX_CHANNEL; ++uiChan) {
            m_vecChannels.emplace_back(new TsLink::Channel(uiIfc, uiChan, *this));
        }
    }
}

ChannelManager::~ChannelManager() {}

ChannelManager* ChannelManager::getInstance() {
    // If the registry hands back an object other than the new one, the new one is deleted and the
    // stored one is used instead.
    static ChannelManager* const s_pInstance = []() {
        ChannelManager* pNew = new ChannelManager();
        void* pFound = SingletonRegistry::getInstance()->insert("ChannelManager::Singleton", pNew,
                                                                &deleteCleanupFunc<ChannelManager>, nullptr);
        if (pFound != pNew) delete pNew;
        return static_cast<ChannelManager*>(pFound);
    }();
    return s_pInstance;
}

namespace {
// Builds every channel while the library loads, before any caller asks for one.
[[maybe_unused]] ChannelManager* const s_pChannelsAtLoad = ChannelManager::getInstance();
}

// The high byte is the interface and the low byte the channel; for example, 0x0203 is channel 3 of
// interface 2. An out-of-range value gives null, and unlike getChannel there is no assertion.
TsLink::Channel* ChannelManager::findChannel(unsigned short in_usChanType) {
    const unsigned int uiIfc = in_usChanType >> 8 & 0xFF;
    const unsigned int uiChan = in_usChanType & 0xFF;
    if (uiIfc > MAX_INTERFACE || uiChan > MAX_CHANNEL) return nullptr;
    return m_vecChannels[uiIfc * (MAX_CHANNEL + 1) + uiChan].get();
}

TsLink::Channel* ChannelManager::getChannel(unsigned int in_uiInterface, unsigned int in_uiChannel) {
    if (in_uiInterface > MAX_INTERFACE || in_uiChannel > MAX_CHANNEL) return nullptr;
    TsLink::Channel* pChannel = m_vecChannels[in_uiInterface * (MAX_CHANNEL + 1) + in_uiChannel].get();
    if (pChannel == nullptr) Assertion(false, "!pChannel.isNull()", *fileScopeLogger(), __FILE__, __LINE__);
    return pChannel;
}

TsLink::Channel* ChannelManager::getChannel(unsigned short in_usChanType) {
    return getChannel(in_usChanType >> 8 & 0xFF, in_usChanType & 0xFF);
}

// The compare-exchange clears the queue only while it is still in_pQueue, so a queue set by
// another caller in the meantime is kept.
void ChannelManager::clearEventQ(ZurediduStackEventQ* in_pQueue) {
    ZurediduStackEventQ* pExpected = in_pQueue;
    (void)m_pEventQ.compare_exchange_strong(pExpected, nullptr);
}

// With no queue set, this asserts and returns false.
bool ChannelManager::sendConfirmation(const l4_ce_l3_msg& in_msg) {
    ZurediduStackEventQ* pQueue = m_pEventQ.load();
    if (pQueue == nullptr) {
        Assertion(false, "!m_pEventQ.isNull()", *fileScopeLogger(), __FILE__, __LINE__);
        return false;
    }
    return pQueue->enqueue(in_msg);
}

// Ends the call on every channel logger without changing any channel state.
void ChannelManager::endCalls() {
    for (auto& pChannel : m_vecChannels) pChannel->getChannelLogger().callEnd();
}

// Unlike endCalls, this also returns every channel to CLOSED and clears its logger and quiet flag.
void ChannelManager::resetChannels() {
    for (auto& pChannel : m_vecChannels) pChannel->reset();
}

} // namespace Telvaro
