// The stack facade: lifecycle, the 10 ms tick, the event wait, the request
// operations, and the daemon's configuration road.
#include "ZurediduStack.h"

#include "StackPort.h"
#include "TsLinkChannel.h"

#include <LldManager.h>
#include <TsLink3Proxy.h>

#include <korvani/Korvani.h>

#include <telvaro/AceCleanup.h>
#include <telvaro/ConstantRateSleep.h>
#include <telvaro/Logger.h>

#include <ace/Guard_T.h>
#include <ace/Thread_Manager.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <iomanip>
#include <sstream>
#include <thread>
#include <unistd.h>

// The facade's own logger is built from this one in the constructor. Code with no facade at hand
// logs through it directly: tickLockError and loadVgwIsdnCupParms.
TELVARO_FILE_SCOPE_LOGGER("voxmantle.pstn.zuredidu.ZurediduStack")

namespace Telvaro {

// Shared by every facade and indexed by stack interface number. setIsdnGroupConfig grows it on
// demand, so entries never set hold an empty pointer.
std::vector<LimitedObjPtr<const Pstn::IsdnCommonConfig>> ZurediduStack::s_vecIsdnGroupConfig;

namespace {

// Only one facade drives the kit's process-wide tables at a time.
std::atomic<ZurediduStack*> s_pActiveStack(nullptr);

// configure refuses a new interface once NumIfcUsed has reached this count, so stack interface ids
// stay within 0..31.
enum { MAX_INTERFACES = 32 };

// Indexed by the switch variant code with bit 7 cleared (see swv_name). Positions with no variant
// hold "Invalid", so any index below 81 yields a printable text.
const char* const s_aszSwvNames[81] = {
    "BRI AT&T 5ESS [SWV_5ESS]",
    "BRI Northern Telecom DMS-100 [SWV_DMS_100]",
    "BRI ETSI NET3 [SWV_NET3]",
    "BRI DBP 1TR6 [SWV_1TR6]",
    "BRI NTT INSnet64 [SWV_INS64]",
    "BRI US National ISDN-1 [SWV_US_NI1]",
    "BRI France Telecom VNx [SWV_VNX]",
    "BRI US National ISDN-2 [SWV_US_NI2]",
    "BRI Australia TS013.1 [SWV_AUS]",
    "BRI Dynamic NA Auto Config  [SWV_AUTO_CFG]",
    "PRI AT&T 4ESS [SWV_4ESS]",
    "PRI Australia TS014.1 [SWV_AUS_PRI]",
    "PRI AT&T 5ESS [SWV_5ESS_PRI]",
    "PRI ETSI NET5 PRI [SWV_NET5]",
    "PRI Japan INS-NET 1500 [SWV_INS_PRI]",
    "PRI Northern Tel DMS-100 [SWV_DMS_PRI]",
    "PRI US National ISDN-2 [SWV_US_NI2_PRI]",
    "PRI Qsig [SWV_QSIG]",
    "Invalid",
    "Invalid",
    "Invalid",
    "Invalid",
    "Invalid",
    "Invalid",
    "Invalid",
    "Invalid",
    "Invalid",
    "Invalid",
    "Invalid",
    "Invalid",
    "PRI Qsig over T1 (Qsig variant) [SWV_QSIG_OVER_T1]",
    "PRI HONG KONG (SWV_NET5 variant) [SWV_HONG_KONG_PRI]",
    "BRI HONG KONG (SWV_NET3 variant) [SWV_HONG_KONG_BRI]",
    "Invalid",
    "Invalid",
    "Invalid",
    "Invalid",
    "Invalid",
    "Invalid",
    "Invalid",
    "Invalid",
    "Invalid",
    "Invalid",
    "Invalid",
    "Invalid",
    "Invalid",
    "Invalid",
    "Invalid",
    "Invalid",
    "Invalid",
    "CAS T1 CAS WINK START (Robbed-Bit) [SWV_CAS_T1_WINK_START]",
    "CAS T1 CAS FXS GROUND START(Robbed-Bit) [SWV_CAS_T1_FXS_GROUND_START]",
    "CAS T1 CAS FXS LOOP START (Robbed-Bit) [SWV_CAS_T1_FXS_LOOP_START]",
    "CAS E1 CAS ITU-T R2 GENERIC [SWV_CAS_E1_R2_ITU]",
    "CAS Argentina  R2 (subvariant of SWV_CAS_E1_R2_ITU) [SWV_R2_ARGENTINA]",
    "CAS Brazil R2 (subvariant of SWV_CAS_E1_R2_ITU) [SWV_R2_BRAZIL]",
    "CAS Chile  R2 (subvariant of SWV_CAS_E1_R2_ITU) [SWV_R2_CHILE]",
    "CAS China  R2 (subvariant of SWV_CAS_E1_R2_ITU) [SWV_R2_CHINA]",
    "CAS Colombia R2 (subvariant of SWV_CAS_E1_R2_ITU) [SWV_R2_COLOMBIA]",
    "CAS Korea R2 (subvariant of SWV_CAS_E1_R2_ITU) [SWV_R2_KOREA]",
    "CAS Mexico R2 (subvariant of SWV_CAS_E1_R2_ITU)[SWV_R2_MEXICO]",
    "CAS Nicaragua  R2 (subvariant of SWV_CAS_E1_R2_ITU) [SWV_R2_NICARAGUA]",
    "CAS Singapore  R2 (subvariant of SWV_CAS_E1_R2_ITU) [SWV_R2_SINGAPORE]",
    "CAS Generic R2 (subvariant of SWV_CAS_E1_R2_ITU) [SWV_R2_GENERIC]",
    "CAS India R2 (subvariant of SWV_CAS_E1_R2_ITU) [SWV_R2_INDIA]",
    "CAS Bangladesh R2 (subvariant of SWV_CAS_E1_R2_ITU) [SWV_R2_INDIA]",
    "CAS T1 CAS FXO (Robbed-Bit) [SWV_CAS_T1_FXO]",
    "CAS T1 CAS Taiwan MDR1 [SWV_CAS_TAIWAN_MDR1_T1]",
    "CAS E1 CAS Taiwan MDR1 [SWV_CAS_TAIWAN_MDR1_E1]",
    "CAS T1 CAS Immediate Start (Robbed-Bit) [SWV_CAS_T1_IMMED_START]",
    "CAS T1 CAS Delay Dial (Robbed-Bit) [SWV_CAS_T1_DELAY_DIAL]",
    "Invalid",
    "Invalid",
    "Invalid",
    "Invalid",
    "Invalid",
    "Invalid",
    "Invalid",
    "Invalid",
    "Invalid",
    "IDSL (U or S ISDN DSL) [SWV_IDSL]",
};

// The kit variant of a configured switch variant (1..5); 0 for another.
unsigned char kitVariant(int in_iSwitchVariant) {
    // Maps the configuration's variant number to the kit's code. For example, 4 yields SWV_NET5,
    // while 0 or 6 yields 0, which loadVgwIsdnCupParms treats as an unsupported variant.
    switch (in_iSwitchVariant) {
    case 1:
        return SWV_4ESS;
    case 2:
        return SWV_5ESS_PRI;
    case 3:
        return SWV_DMS_PRI;
    case 4:
        return SWV_NET5;
    case 5:
        return SWV_US_NI2_PRI;
    default:
        return 0;
    }
}

// The fields every interface parameter block starts with.
void fillCommonParms(ZurediduCupParms& out_parms) {
    // The whole array is copied as one block of sizeof(s_ausParms) bytes, so l2l3_parms must be at
    // least 17 unsigned shorts long.
    static const unsigned short s_ausParms[17] = {1, 0, 1, 0, 1, 10, 90, 99, 90, 99, 0, 0, 0, 0, 0, 0, 2};
    std::memcpy(out_parms.l2l3_parms, s_ausParms, sizeof(s_ausParms));
    // Each length counts the literal's terminating NUL (ten digits plus one, seven digits plus
    // one), so every number field ends as a C string.
    std::memcpy(out_parms.number0, "4255550100", 11);
    std::memcpy(out_parms.number1, "4255550101", 11);
    std::memcpy(out_parms.DN0, "5559876", 8);
    std::memcpy(out_parms.DN1, "4444444", 8);
    out_parms.Multipt = 0;
    out_parms.ss_config = 0;
    out_parms.olap_send = 0;
    // tei0 is not set here. loadVgwIsdnCupParms sets it per interface from the configuration's
    // m_bNoDChannel.
    out_parms.tei1 = ZKIT_NO_TEI;
    out_parms.tei2 = ZKIT_NO_TEI;
    out_parms.tei3 = ZKIT_NO_TEI;
    out_parms.kit_166[0] = 0;
    out_parms.kit_166[1] = 0;
    out_parms.ni_parm = 4;
    out_parms.parm_169 = 17;
    out_parms.parm_170 = 8;
}

// Used by configure to log the stack id. The "0x0" prefix comes before the hex digits, so 10
// prints as "0x0a", 0 as "0x00" and 31 as "0x01f".
std::string hexId(unsigned int in_uiValue) {
    std::ostringstream text;
    text << "0x0" << std::hex << in_uiValue;
    return text.str();
}

} // namespace

// ---------------------------------------------------------------------------
// Tick
// ---------------------------------------------------------------------------
namespace {
// A failure of the kit mutex around the tick goes to the facade's log at
// ERROR; the tick goes on.
void tickLockError(const char* in_szText) {
    // run_i hands this function to KitLock as the handler for both the lock failure text and the
    // unlock failure text.
    TELVARO_LOG_ERROR(*fileScopeLogger(), in_szText);
}
} // namespace

// m_bStop is set before the base request, so run_i's loop ends at its next test whichever of the
// two flags it sees first.
bool ZurediduStack::TickTaskRunnable::terminate() {
    m_bStop.store(true);
    return JRunnableImpl::terminate();
}

void* ZurediduStack::TickTaskRunnable::run_i() {
    newTaskState(Task::RUNNING_STATE);
    // Cleared at each run, so a runnable whose earlier run was terminated loops again when run
    // anew.
    m_bStop.store(false);
    // Fixed-rate pacing: a step that ends late starts a new run, missed
    // ticks are not made up in a burst.  Its loop times go to
    // "voxmantle.profiling" at DEBUG.
    ConstantRateSleep sleeper(nullptr);
    // The tick length, scaled by 1000 from milliseconds, is the sleeper's period. resetStats then
    // starts the loop timings from zero.
    sleeper.setPeriod(ZKIT_TICK_MS * 1000);
    sleeper.resetStats();
    // The loop ends on either flag: the runnable's own m_bStop or the base class's termination
    // request.
    while (!m_bStop.load() && !isTerminationRequested()) {
        sleeper.startOfLoop();
        {
            // The tick runs under the kit lock, so timer_tick never interleaves with other kit
            // calls. The guard's scope closes before sleeper.sleep(), so the lock is never held
            // while the task waits.
            Zuredidu::KitLock guard(Zuredidu::KitLock::DELIVER, "Preempt TimerTick) : semaphore error",
                                    "Preempt TimerTick : mutex unlock error", &tickLockError);
            // Before the link has started, and after stop sets it to STOPPED, the loop keeps its
            // pace but does no kit work.
            if (isTsLinkStarted()) timer_tick();
        }
        sleeper.sleep();
    }
    // The task reports STOPPING only after leaving the loop, so no tick is in progress once this
    // state is seen.
    newTaskState(Task::STOPPING_STATE);
    return nullptr;
}

// The base thread is built with an empty runnable, and the TickTaskRunnable is attached
// afterwards. setRunnable's result is not checked.
ZurediduStack::TickTask::TickTask() : JThread(RunnablePtr(), *ACE_Thread_Manager::instance()) {
    (void)setRunnable(RunnablePtr(new TickTaskRunnable()));
}

// ---------------------------------------------------------------------------
// Lifecycle
// ---------------------------------------------------------------------------
ZurediduStack::ZurediduStack()
    : ObjectWithLogger<CachedLLLogger>(*fileScopeLogger()), m_eventQ("Zuredidu L4->CE event queue"),
      m_pTickTask(new TickTask()), m_bStarted(false) {
    // The line-driver manager's task is added first, then the tick task. start() later starts both
    // through the base task manager and waits for them.
    setTaskName("ZurediduStack");
    LldManager* pManager = LldManager::getInstance();
    TaskManager::TaskPtr pLldTask(pManager->getManageableTask());
    // A missing task or a refused addTask only raises an assertion, and construction goes on
    // without that sub-task.
    if (pLldTask.isNull() || !addTask(pLldTask, pLldTask->getTaskName())) {
        Assertion(false, "addTask(LldManager::getInstance()->getManageableTask())", getLogger(), __FILE__, __LINE__);
    }
    TaskManager::TaskPtr pTick(m_pTickTask);
    if (!addTask(pTick)) Assertion(false, "addTask(m_pTickTask)", getLogger(), __FILE__, __LINE__);
    (void)osinit();
}

ZurediduStack::~ZurediduStack() {
    if (m_bStarted.load()) {
        TELVARO_LOG_ERROR(getLogger(), "ZurediduStack destroyed while started: stopping it first");
        (void)stop();
        (void)waitUntilDone();
    }
    // The kit's event queue points at m_eventQ only after this facade's initLink (start checks the
    // same condition). A link set up by another facade is left untouched here.
    if (Zuredidu::getL4EventQ() == &m_eventQ) {
        if (getTsLinkState() == STARTING_TSLINK_STATE) {
            // Initialised but never started: the link goes back to STOPPED
            // so that a later facade can initialise it again.
            (void)setTsLinkState(STOPPED_TSLINK_STATE);
        }
        // Requests handed to the kit after the stop wait in queues that no
        // layer thread drains any more (the daemon's call control drops the
        // calls still up once the stack has stopped: a disconnect request
        // each); they go with the facade, so that nothing of them is left
        // lent at the process's end.
        (void)os_flush_message_queues();
    }
    // The queue is detached from the kit before m_eventQ.shutdown() at the end, so the kit is not
    // left pointing at a queue that is being shut down.
    Zuredidu::clearL4EventQ(&m_eventQ);
    // No call outlives the stack: their logs end now, not at process exit.
    ChannelManager::getInstance()->endCalls();
    // The active slot is released only if this facade holds it. A slot held by another facade is
    // left as it is.
    ZurediduStack* pThis = this;
    (void)s_pActiveStack.compare_exchange_strong(pThis, nullptr);
    m_eventQ.shutdown();
}

bool ZurediduStack::start() {
    // With no configured interface, start fails without a log line. configure is what raises
    // NumIfcUsed.
    if (NumIfcUsed == 0) return false;
    if (m_bStarted.load()) {
        TELVARO_LOG_ERROR(getLogger(), "ZurediduStack::start() : the stack is already started");
        return false;
    }
    if (Zuredidu::getL4EventQ() != &m_eventQ) {
        TELVARO_LOG_ERROR(getLogger(), "ZurediduStack::start() : the stack link was not initialised by this facade "
                                       "(initLink or the PSTN configuration first)");
        return false;
    }
    ZurediduStack* pNone = nullptr;
    // On failure, compare_exchange_strong writes the current owner into pNone. start goes on when
    // that owner is this facade itself, and fails only when another facade holds the slot.
    if (!s_pActiveStack.compare_exchange_strong(pNone, this) && pNone != this) {
        TELVARO_LOG_ERROR(getLogger(), "ZurediduStack::start() : another stack facade is running");
        return false;
    }
    TELVARO_LOG_DEBUG(getLogger(), "Send start cmd to sub-tasks (LldManager and TickTask)");
    // From here on, every failure path gives the active slot back before returning false, so a
    // failed start never blocks a later facade.
    if (!UserDefHandlerOrderTaskManager::start()) {
        TELVARO_LOG_ERROR(getLogger(), "ZurediduStack::start() : the sub-tasks could not be started");
        ZurediduStack* pThis = this;
        (void)s_pActiveStack.compare_exchange_strong(pThis, nullptr);
        return false;
    }
    TELVARO_LOG_DEBUG(getLogger(), "Waiting for LldManager sub-task to be started");
    // The wait has no time limit; ACE_Time_Value::max_time stands for forever.
    if (!waitForStart(ACE_Time_Value::max_time)) {
        Assertion(false, "ZurediduStackTaskManagerImpl::waitForStart()", getLogger(), __FILE__, __LINE__);
        // The manager has stopped the sub-tasks it had started; its thread
        // and theirs (the line-driver manager's among them) are joined
        // before the failure is reported, so nothing of this start is left
        // running.
        (void)UserDefHandlerOrderTaskManager::stop();
        (void)waitUntilDone();
        ZurediduStack* pThis = this;
        (void)s_pActiveStack.compare_exchange_strong(pThis, nullptr);
        return false;
    }
    TELVARO_LOG_DEBUG(getLogger(), "LldManager sub-task started");
    // m_bStarted is set before the start request goes out. The result of sendCe is ignored, so
    // start returns true even if the kit refused N_START_RQ.
    m_bStarted.store(true);
    l4_ce_l3_msg msg;
    std::memset(&msg, 0, sizeof(msg));
    // Only the primitive is set. sendCe fills src and builds the request around this message.
    msg.primitive = N_START_RQ;
    (void)sendCe(msg);
    (void)tsi_launch_message_threads();
    {
        ACE_Guard<ACE_Recursive_Thread_Mutex> guard(getStackKitMutex());
        release_timers();
    }
    return true;
}

// Always returns true and does not wait. waitUntilDone joins the threads and flushes the kit
// queues afterwards.
bool ZurediduStack::stop() {
    (void)UserDefHandlerOrderTaskManager::stop();
    (void)os_stop_message_threads();
    // exchange makes the link state go to STOPPED only on the first stop after a start. A second
    // stop leaves the state alone.
    if (m_bStarted.exchange(false)) {
        (void)setTsLinkState(STOPPED_TSLINK_STATE);
    }
    ZurediduStack* pThis = this;
    (void)s_pActiveStack.compare_exchange_strong(pThis, nullptr);
    return true;
}

// The result is false if either the task manager or the line-driver manager reports that it did
// not finish.
bool ZurediduStack::waitUntilDone() {
    bool bDone = UserDefHandlerOrderTaskManager::waitUntilDone();
    // The line-driver manager that stopped itself (a failed start) is not
    // waited for through its sub-task, which followed it to STOPPED: its
    // thread may still be stopping the drivers, which post to the kit's
    // queues until they have ended.
    if (!LldManager::getInstance()->waitUntilDone()) bDone = false;
    // Queues are flushed only when the facade is not started, so messages from a running stack are
    // never dropped here.
    if (!m_bStarted.load()) (void)os_flush_message_queues();
    return bDone;
}

// Returns false when no event handle came back within the timeout, as dequeue then yields a null
// handle.
bool ZurediduStack::waitEvent(ZurediduStackEventHandle& out_hEvent, const ACE_Time_Value& in_timeout) {
    // Works on a copy, so the caller's timeout is never changed by dequeue.
    ACE_Time_Value timeout(in_timeout);
    out_hEvent = m_eventQ.dequeue(timeout);
    return !out_hEvent.isNull();
}

bool ZurediduStack::sendCe(l4_ce_l3_msg& inout_msg) {
    // Only the message's first 10 bytes are cleared. Fields a caller set beyond them are kept and
    // sent.
    std::memset(&inout_msg, 0, 10);
    inout_msg.src = ZKIT_REQUEST_SRC;
    l4_ce_request request;
    std::memset(&request, 0, sizeof(request));
    // The request points into inout_msg rather than holding copies, so the message must live until
    // the write call returns.
    request.pid = Zuredidu::requestPid();
    request.msg = &inout_msg;
    // conn_id points at the message's lci, so the connection id the kit writes is seen by the
    // caller. connectRequest reads it back after sending.
    request.conn_id = &inout_msg.lci;
    // A message without data is sent with a null data pointer, not a pointer to an empty buffer.
    request.data = inout_msg.data_len != 0 ? inout_msg.data : nullptr;
    request.data_len = inout_msg.data_len;
    // The value is data_len plus 32, truncated to 16 bits. For example, a message with no data
    // gives 32, and sendCupParms gives sizeof(ZurediduCupParms) plus 32.
    const unsigned short usValue = static_cast<unsigned short>(inout_msg.data_len + 32);
    int iResult = 0;
    // The start request is written through the variant without the state check. Every other
    // primitive goes through write_tsi_api.
    if (inout_msg.primitive == N_START_RQ) {
        iResult = write_tsi_api_no_state_check(usValue, &request);
        TELVARO_LOG_DEBUG(getLogger(), "ZurediduStack::sendCe()" << " : " << "TsLink stack is ready for use");
    } else {
        iResult = write_tsi_api(usValue, &request);
    }
    // Any negative result from the write counts as failure. Zero and positive values count as
    // success.
    return iResult >= 0;
}

void ZurediduStack::setDefaultDChannelLogger(DChannelLogger in_pfnLogger) {
    // A null callback is refused with an error log, and the logger set before stays in place.
    if (in_pfnLogger == nullptr) {
        TELVARO_LOG_ERROR(getLogger(), "Invalid D channel logger callback\n");
        return;
    }
    LldManager::getInstance()->setDChannelLogger(in_pfnLogger);
}

void ZurediduStack::setDefaultDChannelNumber(int in_iTimeslot) {
    KorvaniBoardManager::getInstance().setDefaultDChannelNumber(in_iTimeslot);
}

void ZurediduStack::setMediaEngine(const LimitedObjPtr<MediaEngineGetEndpointImpl>& in_pEngine) {
    LldManager::getInstance()->setMediaEngine(in_pEngine.get());
}

bool ZurediduStack::setChannelLogger(unsigned char in_ucInterface, unsigned char in_ucChannel, const char* in_szName) {
    // findChannel returns null for a channel without an object. Both a missing channel and a null
    // name end in the same assertion and a false result.
    TsLink::Channel* pChannel = ChannelManager::getInstance()->findChannel(toChanType(in_ucInterface, in_ucChannel));
    if (pChannel == nullptr || in_szName == nullptr) {
        Assertion(false, "!pChannel.isNull()", getLogger(), __FILE__, __LINE__);
        return false;
    }
    // A fresh CallLogger built from the name replaces the channel's logger. Later call logs on
    // that channel go through it.
    pChannel->setChannelLogger(CallLogger(in_szName));
    return true;
}

unsigned char ZurediduStack::getZurediduInterfaceId(const char* in_szKorvaniId) const {
    // A null id is looked up as the empty string. The manager's result is truncated to one byte.
    return static_cast<unsigned char>(
        LldManager::getInstance()->getZurediduId(in_szKorvaniId != nullptr ? in_szKorvaniId : ""));
}

void ZurediduStack::setIsdnGroupConfig(unsigned short in_usInterface,
                                       const LimitedObjPtr<const Pstn::IsdnCommonConfig>& in_pConfig) {
    // The vector grows just enough to hold the index. For example, interface 3 on an empty vector
    // resizes it to 4, leaving 0..2 empty.
    if (s_vecIsdnGroupConfig.size() < static_cast<std::size_t>(in_usInterface) + 1) {
        s_vecIsdnGroupConfig.resize(static_cast<std::size_t>(in_usInterface) + 1);
    }
    s_vecIsdnGroupConfig[in_usInterface] = in_pConfig;
}

LimitedObjPtr<const Pstn::IsdnCommonConfig> ZurediduStack::getIsdnGroupConfig(unsigned short in_usInterface) {
    // An interface never configured, or one past the end, yields an empty pointer, not an error.
    if (in_usInterface >= s_vecIsdnGroupConfig.size()) return LimitedObjPtr<const Pstn::IsdnCommonConfig>();
    return s_vecIsdnGroupConfig[in_usInterface];
}

// ---------------------------------------------------------------------------
// Requests
// ---------------------------------------------------------------------------
bool ZurediduStack::sendRequest(CeRequest& io_request) {
    // The message sent is the one inside io_request, so whatever the kit writes back (such as lci)
    // lands in the caller's request.
    return sendCe(io_request.msg);
}

bool ZurediduStack::connectRequest(ConnectRequestParms& inout_Parms) {
    CeRequest request;
    if (!buildConnectRequest(inout_Parms, request)) return false;
    const bool bSent = sendRequest(request);
    TELVARO_LOG_DEBUG(getLogger(), "Ch=" << inout_Parms.m_usChanType << " Sent CONN_RQ ");
    // The connection id is copied back even when sending failed. An invalid id raises an
    // assertion, but the result is still the send result.
    inout_Parms.m_usConnId = request.msg.lci;
    if (inout_Parms.m_usConnId == s_usCONN_ID_INVALID) {
        Assertion(false, "s_usCONN_ID_INVALID != inout_Parms.m_usConnId", getLogger(), __FILE__, __LINE__);
    }
    return bSent;
}

// Defines one request method per use: build the message, send it, log the text, and return the
// send result. The text is logged whether or not the send succeeded, and it may use in_Parms.
#define ZS_SIMPLE_REQUEST(op, Parms, builder, text)                                \
    bool ZurediduStack::op(const Parms& in_Parms) {                               \
        CeRequest request;                                                        \
        if (!builder(in_Parms, request)) return false;                            \
        const bool bSent = sendRequest(request);                                  \
        TELVARO_LOG_DEBUG(getLogger(), text);                                     \
        return bSent;                                                             \
    }

// Requests whose text starts with std::hex print the channel type in hex. The others print it in
// decimal.
ZS_SIMPLE_REQUEST(connectResponse, ConnectResponseParms, buildConnectResponse,
                  "Ch=" << in_Parms.m_usChanType << " ConnId=" << in_Parms.m_usConnId << " Sent CONN_RS ")
ZS_SIMPLE_REQUEST(connectAckRequest, ConnectAckRequestParms, buildConnectAckRequest,
                  " ConnId=" << in_Parms.m_usConnId << " Sent CONN_ACK")
ZS_SIMPLE_REQUEST(alertingRequest, AlertingRequestParms, buildAlertingRequest,
                  "Ch=" << in_Parms.m_usChanType << " ConnId=" << in_Parms.m_usConnId << " Sent ALERT_RQ ")
ZS_SIMPLE_REQUEST(callProceedingRequest, CallProceedingRequestParms, buildCallProceedingRequest,
                  std::hex << "Ch=" << in_Parms.m_usChanType << " ConnId=" << in_Parms.m_usConnId
                           << " Sent CALL_PROC_RQ ")
ZS_SIMPLE_REQUEST(progressRequest, ProgressRequestParms, buildProgressRequest,
                  std::hex << "Ch=" << in_Parms.m_usChanType << " ConnId=" << in_Parms.m_usConnId << " Sent PROG_RQ ")
ZS_SIMPLE_REQUEST(disconnectRequest, DisconnectRequestParms, buildDisconnectRequest,
                  "Ch=" << in_Parms.m_usChanType << " ConnId=" << in_Parms.m_usConnId << " Sent DISC_RQ ")
ZS_SIMPLE_REQUEST(releaseRequest, ReleaseRequestParms, buildReleaseRequest,
                  std::hex << "Ch=" << in_Parms.m_usChanType << " ConnId=" << in_Parms.m_usConnId << " Sent REL_RQ ")
ZS_SIMPLE_REQUEST(statusEnquiryRequest, StatusEnquiryRequestParms, buildStatusEnquiryRequest,
                  "Ch=" << in_Parms.m_usChanType << " ConnId=" << in_Parms.m_usConnId << " Sent  N_STAT_INQ_RQ")
ZS_SIMPLE_REQUEST(restartRequest, RestartRequestParms, buildRestartRequest,
                  std::hex << "Ch=" << in_Parms.m_usChanType << " Sent REST_CHAN_RQ ")
ZS_SIMPLE_REQUEST(establishL2Request, EstablishL2RequestParms, buildEstablishL2Request,
                  std::hex << "Ch=" << in_Parms.m_usChanType << " Sent L2_EST_REQ ")

bool ZurediduStack::facilityRequest(FacilityRequestParms& in_Parms) {
    CeRequest request;
    if (!buildFacilityRequest(in_Parms, request)) return false;
    const bool bSent = sendRequest(request);
    TELVARO_LOG_DEBUG(getLogger(), "Ch=" << in_Parms.m_usChanType << " Sent FACILITY_RQ ");
    return bSent;
}

bool ZurediduStack::changeBChannelStateRequest(const ChangeBChannelStateRequestParms& in_Parms) {
    CeRequest request;
    if (!buildChangeBChannelStateRequest(in_Parms, request)) return false;
    // Any state other than in service or out of service is logged as maintenance. The log line is
    // written before the request is sent.
    const char* szText = in_Parms.m_eNewBChannelState == ChangeBChannelStateRequestParms::eIN_SERVICE
                             ? " Send N_STAT_RQ::B_CH_INS "
                             : in_Parms.m_eNewBChannelState == ChangeBChannelStateRequestParms::eOUT_OF_SERVICE
                                   ? " Send N_STAT_RQ::B_CH_OOS "
                                   : " Send N_STAT_RQ::B_CH_MAINT ";
    TELVARO_LOG_DEBUG(getLogger(), "Ch=" << std::hex << in_Parms.m_usChanType << szText);
    return sendRequest(request);
}

// Shared by setChannelState, stopInterface and resumeInterface. The command goes in cause[0], its
// value in cause[1], and the target in lci_chantype.
bool ZurediduStack::sendStatRq(unsigned short in_usChanType, unsigned char in_ucCommand, unsigned char in_ucValue) {
    l4_ce_l3_msg msg;
    std::memset(&msg, 0, sizeof(msg));
    msg.primitive = N_STAT_RQ;
    msg.cause[0] = in_ucCommand;
    msg.cause[1] = in_ucValue;
    msg.lci_chantype = in_usChanType;
    return sendCe(msg);
}

bool ZurediduStack::setChannelState(unsigned short in_usChanType, ChannelState in_eNewBChannelState) {
    // Only in service and out of service can be requested here. Any other state raises an
    // assertion and nothing is sent.
    if (in_eNewBChannelState != eOutOfService && in_eNewBChannelState != eInService) {
        Assertion(false, "in_eNewBChannelState == eOutOfService || in_eNewBChannelState == eInService", getLogger(),
                  __FILE__, __LINE__);
        return false;
    }
    // The value is the chan type's low byte. For a chan type built as Channel::chanType builds it
    // (interface << 8 | channel), that is the channel number: 0x0205 gives 5.
    return sendStatRq(in_usChanType, in_eNewBChannelState == eOutOfService ? B_CH_OOS : B_CH_INS,
                      static_cast<unsigned char>(in_usChanType & 0xFF));
}

bool ZurediduStack::setChannelState(unsigned char in_ucInterface, unsigned char in_ucChannel,
                                    ChannelState in_eNewBChannelState) {
    return setChannelState(toChanType(in_ucInterface, in_ucChannel), in_eNewBChannelState);
}

// The send result is ignored, so openChannel and closeChannel always return true.
bool ZurediduStack::openChannel(unsigned short in_usChanType) {
    l4_ce_l3_msg msg;
    std::memset(&msg, 0, sizeof(msg));
    msg.primitive = N_CHAN_OPEN_RQ;
    msg.lci_chantype = in_usChanType;
    (void)sendCe(msg);
    TELVARO_LOG_DEBUG(getLogger(),
                      "ZurediduStack::open()" << " : " << "Ch=" << in_usChanType << " Sent N_CHAN_OPEN_RQ ");
    return true;
}

bool ZurediduStack::openChannel(unsigned char in_ucInterface, unsigned char in_ucChannel) {
    return openChannel(toChanType(in_ucInterface, in_ucChannel));
}

bool ZurediduStack::closeChannel(unsigned short in_usChanType, bool in_bClose) {
    l4_ce_l3_msg msg;
    std::memset(&msg, 0, sizeof(msg));
    msg.primitive = N_CHAN_CLOSE_RQ;
    // cause[0] carries in_bClose as 1 or 0. The rest of the message stays zero apart from the
    // primitive and channel.
    msg.cause[0] = in_bClose ? 1 : 0;
    msg.lci_chantype = in_usChanType;
    (void)sendCe(msg);
    TELVARO_LOG_DEBUG(getLogger(),
                      "ZurediduStack::close()" << " : " << "Ch=" << in_usChanType << " Sent N_CHAN_CLOSE_RQ ");
    return true;
}

bool ZurediduStack::closeChannel(unsigned char in_ucInterface, unsigned char in_ucChannel, bool in_bClose) {
    return closeChannel(toChanType(in_ucInterface, in_ucChannel), in_bClose);
}

// Both stopInterface and resumeInterface address channel 0 of the interface and ignore the send
// result. resumeInterface sends L2_EST_REQ as the N_STAT_RQ command.
bool ZurediduStack::stopInterface(unsigned char in_ucInterface) {
    TELVARO_LOG_DEBUG(getLogger(), "stopping ISDN interface: " << unsigned(in_ucInterface));
    (void)sendStatRq(toChanType(in_ucInterface, 0), N_STAT_RQ_STOP_L2, 0);
    return true;
}

bool ZurediduStack::resumeInterface(unsigned char in_ucInterface) {
    TELVARO_LOG_DEBUG(getLogger(), "resuming ISDN interface: " << unsigned(in_ucInterface));
    (void)sendStatRq(toChanType(in_ucInterface, 0), L2_EST_REQ, 0);
    return true;
}

// ---------------------------------------------------------------------------
// Configuration by the daemon
// ---------------------------------------------------------------------------
const char* ZurediduStack::swv_name(unsigned char in_ucVariant) {
    // Bit 7 is cleared before indexing. For example, 0x85 and 0x05 both give index 5, and an index
    // from 81 up to 127 gives "Invalid".
    const unsigned int uiIndex = in_ucVariant & 0x7F;
    return uiIndex < 81 ? s_aszSwvNames[uiIndex] : "Invalid";
}

// The message carries a pointer to in_parms, not a copy, so the block must stay valid while sendCe
// writes it. cause[1] names the interface the parameters are for.
bool ZurediduStack::sendCupParms(unsigned char in_ucInterface, ZurediduCupParms& in_parms) {
    l4_ce_l3_msg msg;
    std::memset(&msg, 0, sizeof(msg));
    msg.primitive = N_STAT_RQ;
    msg.cause[0] = N_STAT_RQ_LOAD_PARMS;
    msg.cause[1] = in_ucInterface;
    msg.data_len = sizeof(ZurediduCupParms);
    msg.data = reinterpret_cast<unsigned char*>(&in_parms);
    return sendCe(msg);
}

bool ZurediduStack::loadVgwIsdnCupParms(VgwIsdnInterfaceConfig& in_config, ZurediduCupParms& out_parms) {
    // The common fields are filled before the variant check, so an unsupported variant leaves
    // out_parms partly filled and returns false.
    fillCommonParms(out_parms);
    const unsigned char ucVariant = kitVariant(in_config.m_iSwitchVariant);
    if (ucVariant == 0) {
        TELVARO_LOG_ERROR(*fileScopeLogger(), "Unsupported ISDN switch variant: " << in_config.m_iSwitchVariant);
        Assertion(false, "false", *fileScopeLogger(), __FILE__, __LINE__);
        return false;
    }
    // A signalling value of 1 keeps the plain variant. Any other value adds SWV_NETWORK_SIDE.
    out_parms.swv_model =
        static_cast<unsigned char>(in_config.m_iSignalling == 1 ? ucVariant : ucVariant | SWV_NETWORK_SIDE);
    // configure calls this before raising NumIfcUsed, so the variant is recorded at the new
    // interface's index. For example, the first interface fills Swv_model[0].
    if (NumIfcUsed < MAX_NUM_IFC) Swv_model[NumIfcUsed] = ucVariant;
    // An interface without a D channel gets no TEI. Every other interface uses TEI 0.
    out_parms.tei0 = in_config.m_bNoDChannel ? ZKIT_NO_TEI : 0;
    return true;
}

bool ZurediduStack::configure(VgwIsdnInterfaceConfig& in_config) {
    // The current count is the stack id the new interface will get. It is raised only after its
    // parameters were sent, so a failed configure leaves the id free for the next call.
    const unsigned int n = NumIfcUsed;
    if (n >= MAX_INTERFACES) {
        TELVARO_LOG_ERROR(getLogger(), "Limit of " << 32 << " reached. More interfaces were found"
                                                   << " in config file than the supported"
                                                   << " maximum. Exceeding interfaces will be" << " ignored.");
        return false;
    }
    const unsigned int uiId = static_cast<unsigned int>(in_config.m_iInterfaceId);
    if (m_mapVgwZurediduIds.find(uiId) != m_mapVgwZurediduIds.end()) {
        TELVARO_LOG_ERROR(getLogger(), "Failed to configure Korvani interface " << in_config.m_iInterfaceId
                                                                                << ": Interface already configured");
        return false;
    }
    if (!KorvaniBoardManager::getInstance().configureInterface(uiId, in_config.m_bNoDChannel ? 1 : 0)) {
        TELVARO_LOG_ERROR(getLogger(), "Failed to configure Korvani interface "
                                           << in_config.m_iInterfaceId
                                           << ": Cannot configure KorvaniBoardManager for this interface");
        return false;
    }
    TELVARO_LOG_DEBUG(getLogger(), "ZurediduStack::configure" << " : " << "Mapping Korvani interface= "
                                                              << in_config.m_iInterfaceId << " with Zuredidus id="
                                                              << hexId(n));
    // Both directions are recorded: the configuration id to the stack id, and the stack id back to
    // the configuration id. initLink later hands the first map to LldManager.
    m_mapVgwZurediduIds[uiId] = static_cast<unsigned char>(n);
    m_mapZurediduVgwIds[static_cast<unsigned char>(n)] = uiId;
    ZurediduCupParms parms;
    std::memset(&parms, 0, sizeof(parms));
    if (!loadVgwIsdnCupParms(in_config, parms)) return false;
    if (!sendCupParms(static_cast<unsigned char>(n), parms)) {
        TELVARO_LOG_ERROR(getLogger(), "Failed to load the parameters of stack interface " << n);
        return false;
    }
    // The next configure uses the next stack id, and start and initLink treat a count above zero
    // as "interfaces configured".
    NumIfcUsed = static_cast<unsigned short>(n + 1);
    return true;
}

bool ZurediduStack::initLink(VgwNfasGroups* in_pGroups) {
    // Fails when configure never succeeded. Otherwise it returns true, even if an NFAS group below
    // is rejected.
    if (NumIfcUsed == 0) {
        TELVARO_LOG_ERROR(getLogger(), "There is no interfaces to initialize the link!");
        return false;
    }
    // The id map must reach LldManager before tsi_init, which is given this facade's event queue.
    LldManager::getInstance()->setVgwZurediduIds(m_mapVgwZurediduIds);
    (void)tsi_init(&m_eventQ);
    // These four kit flags are set to 1 on every initLink, whatever they were before.
    Logdebug = 1;
    Logprim = 1;
    Lapstate = 1;
    Lapvar = 1;
    if (in_pGroups != nullptr) {
        ACE_Guard<ACE_Recursive_Thread_Mutex> guard(getStackKitMutex());
        // The kit mutex is taken once around all groups. initNfasGroup locks it again, which the
        // recursive mutex allows.
        for (VgwNfasGroup& group : *in_pGroups) (void)configureVgwNfas(group);
    }
    return true;
}

// Any failure returns before initNfasGroup, so the kit never receives a partial group. A group
// with no primary or backup passes ZKIT_NO_INTERFACE for that role.
bool ZurediduStack::configureVgwNfas(VgwNfasGroup& in_group) {
    unsigned char ucPrimary = ZKIT_NO_INTERFACE;
    unsigned char ucBackup = ZKIT_NO_INTERFACE;
    std::vector<NfasInterface> vecMembers;
    for (const VgwIsdnInterfaceConfig& config : in_group) {
        TSHandle<KorvaniSpan> hSpan;
        if (!KorvaniBoardManager::getInstance().getSpan(hSpan, static_cast<unsigned>(config.m_iInterfaceId)) ||
            hSpan.isNull()) {
            TELVARO_LOG_ERROR(getLogger(), "Can't retrieve the korvani span for interface " << config.m_iInterfaceId);
            return false;
        }
        // The span number, not the configuration's interface id, selects the stack id. A value at
        // or above MAX_NUM_IFC means the span has no stack interface.
        const unsigned char ucStackId = LldManager::getInstance()->getVgwZurediduId(hSpan->getSpanNumber());
        if (ucStackId >= MAX_NUM_IFC) {
            TELVARO_LOG_ERROR(getLogger(), "Can't retrieve the korvani span for interface " << config.m_iInterfaceId);
            return false;
        }
        // Only the low byte of the configured NFAS interface id is kept. For example, 0x105
        // becomes 5.
        vecMembers.emplace_back(ucStackId, static_cast<unsigned char>(config.m_iNfasInterfaceId & 0xFF));
        // A second primary, or a second backup, in the same group rejects the whole group.
        if (config.m_bNfasPrimary) {
            if (ucPrimary != ZKIT_NO_INTERFACE) {
                TELVARO_LOG_ERROR(getLogger(), "VGW NFAS group " << config.m_iNfasGroupId
                                                                 << " has more than one primary interface.");
                return false;
            }
            ucPrimary = ucStackId;
        }
        if (config.m_bNfasBackup) {
            if (ucBackup != ZKIT_NO_INTERFACE) {
                TELVARO_LOG_ERROR(getLogger(), "VGW NFAS group " << config.m_iNfasGroupId
                                                                 << " has more than one backup interface.");
                return false;
            }
            ucBackup = ucStackId;
        }
    }
    initNfasGroup(vecMembers, ucPrimary, ucBackup);
    return true;
}

void ZurediduStack::initNfasGroup(std::vector<NfasInterface>& io_members, unsigned char in_ucPrimary,
                                  unsigned char in_ucBackup) {
    // Members are ordered by NfasInterface's operator<, and equal members keep their order within
    // the group.
    std::stable_sort(io_members.begin(), io_members.end());
    std::vector<unsigned char> vecIds;
    std::vector<unsigned char> vecNfasIds;
    // The two arrays are filled in the same order, so index i of both describes one member. The
    // count is passed to the kit as one byte.
    for (const NfasInterface& member : io_members) {
        vecIds.push_back(member.m_ucStackId);
        vecNfasIds.push_back(member.m_ucNfasId);
    }
    // The kit call runs under the kit mutex, as the tick does.
    ACE_Guard<ACE_Recursive_Thread_Mutex> guard(getStackKitMutex());
    pri_init_nfas_group(vecIds.data(), static_cast<unsigned char>(vecIds.size()), in_ucPrimary, in_ucBackup,
                        vecNfasIds.data());
}

} // namespace Telvaro
