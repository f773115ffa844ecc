// The kit's CAS layer behind ce_cas_proc, lld_cas_proc and timer_tick: one
// loop-start FXO engine (CasFxoLine) per CAS interface whose line driver is
// in the NI driver table.  Every tick reads the driver's bits through its
// management entry; the engine's call events become layer-4 indications,
// and layer-4 requests drive the engine.
//
// Layer 4 sees a CAS call as it sees a PRI call: a call record of PRIGD
// (its index is the connection id), N_CONNECT_INDICATION for a ringing
// line (the caller id as calling number), N_CONNECT_CONFIRM when an outbound
// call connects, N_ALERT_INDICATION on ring-back, N_DISCONNECT_INDICATION
// when the line clears the call and N_DISCONNECT_CONFIRM once a clearing of
// layer 4 is done.  The channel's CASGD record says whether it has a call.
#include "zkit_internal.h"

#include <isdnkit/CasFxoLine.h>
#include <isdnkit/zkit_cas.h>
#include <isdnkit/zkit_port.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

namespace isdnkit {
namespace {

enum : unsigned short { FREE_CAS_L4 = 0x4140, FREE_CAS_L4_DATA = 0x4141, CAS_BUFFER = 270 };
enum : unsigned char {
    CAS_STATE_IDLE = 0,
    CAS_STATE_CALL = 1,
    CAS_STATE_CONNECTED = 2,
    CAS_STATE_CLEARING = 3,
    CAUSE_NORMAL = 16,
    CAUSE_OUT_OF_ORDER = 38,
    CAUSE_TEMPORARY = 41,
    FXO_CHANNEL = 1,
    MAX_CAS_READS_PER_TICK = 8
};

unsigned short casChanType(unsigned char in_ucIfc)
{
    return static_cast<unsigned short>(in_ucIfc << 8 | FXO_CHANNEL);
}

// Frees what a request carried; the entry then has nothing left to free.
void releaseData(l4_ce_l3_msg& io_msg)
{
    if (io_msg.data_len != 0) {
        (void)freebuf(io_msg.refnum, FREE_CAS_L4);
    }
    io_msg.data_len = 0;
    io_msg.data = nullptr;
}

bool isCasInterface(unsigned int in_uiIfc)
{
    return in_uiIfc < MAX_NUM_IFC && in_uiIfc < NumIfcUsed &&
           (Interface_type[in_uiIfc] == INTERFACE_TYPE_CAS_T1 || Interface_type[in_uiIfc] == INTERFACE_TYPE_CAS_E1);
}

// One FXO line of the kit and the call it carries.
class CasLine : public CasFxoLine::Listener {
public:
    CasLine(unsigned char in_ucIfc, lld_me_cmd_fn in_fn, void* in_pLld)
        : m_ucIfc(in_ucIfc), m_fn(in_fn), m_pLld(in_pLld),
          m_pEngine(new CasFxoLine(in_ucIfc, [in_fn](me_lld_cmds& io_cmd) { in_fn(&io_cmd); }, *this))
    {}
    // Dropped lines leave the kit's tables to the reset that dropped them.
    ~CasLine() override = default;

    bool sameDriver(lld_me_cmd_fn in_fn, void* in_pLld) const { return m_fn == in_fn && m_pLld == in_pLld; }

    // After an activation: a fresh engine (the line starts over) whose first
    // act is current feed for the starting line.
    void restart()
    {
        lineDown();
        m_pEngine.reset(new CasFxoLine(m_ucIfc, [fn = m_fn](me_lld_cmds& io_cmd) { fn(&io_cmd); }, *this));
        (void)m_pEngine->feed();
    }

    void poll()
    {
        unsigned uiLast = m_pEngine->poll();
        for (int i = 1; i < MAX_CAS_READS_PER_TICK; ++i) {
            const unsigned uiNow = m_pEngine->poll();
            if (uiNow == uiLast) {
                break;
            }
            uiLast = uiNow;
        }
    }

    int fromCe(l4_ce_l3_msg& in_msg);
    // The line went down (PH_DI): the call, if any, is over.
    void lineDown()
    {
        if (m_iRecord > 0 && !m_bIndicated) {
            post(N_DISCONNECT_INDICATION, CAUSE_OUT_OF_ORDER);
            m_bIndicated = true;
        }
        m_bLineIdle = true;
        if (m_bLayer4Cleared) {
            post(N_DISCONNECT_CONFIRM, 0);
            endCall();
        }
    }

    // CasFxoLine::Listener
    void onIncomingCall(const std::string& in_strCallerId) override;
    void onAlerting() override
    {
        if (m_iRecord > 0 && !m_bAlerted) {
            m_bAlerted = true;
            post(N_ALERT_INDICATION, 0);
        }
    }
    void onConnected() override
    {
        if (m_iRecord <= 0) {
            return;
        }
        if (m_bLayer4Cleared) {
            // Layer 4 gave the call up while it was being set up.
            (void)m_pEngine->release();
            return;
        }
        setCasState(CAS_STATE_CONNECTED);
        post(m_bOutbound ? N_CONNECT_CONFIRM : N_CONN_ACK_INDICATION, 0);
    }
    void onFarEndCleared() override { farEndCleared(CAUSE_NORMAL); }
    void onOutgoingFailed() override
    {
        farEndCleared(CAUSE_TEMPORARY);
        m_bLineIdle = true;
        finishIfDone();
    }
    void onCleared() override
    {
        // The caller may hang up before the answer: no far-end event then.
        farEndCleared(CAUSE_NORMAL);
        m_bLineIdle = true;
        finishIfDone();
    }

private:
    void farEndCleared(unsigned char in_ucCause)
    {
        if (m_iRecord > 0 && !m_bIndicated && !m_bLayer4Cleared) {
            m_bIndicated = true;
            setCasState(CAS_STATE_CLEARING);
            post(N_DISCONNECT_INDICATION, in_ucCause);
        }
    }
    void finishIfDone()
    {
        if (m_iRecord > 0 && m_bLayer4Cleared && m_bLineIdle) {
            post(N_DISCONNECT_CONFIRM, 0);
            endCall();
        }
    }
    void beginCall(int in_iRecord, bool in_bOutbound)
    {
        m_iRecord = in_iRecord;
        m_bOutbound = in_bOutbound;
        m_bIndicated = m_bLayer4Cleared = m_bLineIdle = m_bAlerted = false;
        cas_call_record& rec = casRecord();
        rec.busy = 1;
        rec.chantype = casChanType(m_ucIfc);
        setCasState(CAS_STATE_CALL);
    }
    void endCall()
    {
        if (m_iRecord <= 0) {
            return;
        }
        kitCallFree(static_cast<unsigned int>(m_iRecord));
        m_iRecord = -1;
        casRecord().busy = 0;
        setCasState(CAS_STATE_IDLE);
    }
    cas_call_record& casRecord() { return CASGD->chan[m_ucIfc][FXO_CHANNEL]; }
    void setCasState(unsigned char in_ucState)
    {
        if (CASGD == nullptr) {
            return;
        }
        cas_call_record& rec = casRecord();
        const unsigned char ucPrev = rec.state;
        rec.state = in_ucState;
        if (ucPrev != in_ucState) {
            cas_state_chg_proc(ucPrev, &rec);
        }
    }
    void post(unsigned char in_ucPrim, unsigned char in_ucCause, const std::string* in_pCalling = nullptr,
              bool in_bNewCallId = false);

    unsigned char m_ucIfc;
    lld_me_cmd_fn m_fn;
    void* m_pLld;
    std::unique_ptr<CasFxoLine> m_pEngine;
    int m_iRecord = -1;  // PRIGD call record (connection id), -1 without a call
    bool m_bOutbound = false;
    bool m_bIndicated = false;      // N_DISCONNECT_INDICATION posted
    bool m_bLayer4Cleared = false;  // layer 4 asked for the clearing
    bool m_bLineIdle = false;       // the line is back to idle
    bool m_bAlerted = false;
};

void CasLine::post(unsigned char in_ucPrim, unsigned char in_ucCause, const std::string* in_pCalling,
                   bool in_bNewCallId)
{
    l4_ce_l3_msg msg;
    std::memset(&msg, 0, sizeof(msg));
    msg.primitive = in_ucPrim;
    msg.lci = static_cast<unsigned short>(m_iRecord);
    msg.lci_chantype = casChanType(m_ucIfc);
    msg.cause[0] = in_ucCause;
    if (in_pCalling != nullptr || in_bNewCallId) {
        unsigned char* pBuf = nullptr;
        unsigned short usRef = 0;
        if (getbuf_telvaro(CAS_BUFFER, &pBuf, &usRef, __FILE__, __LINE__) == 0 && pBuf != nullptr) {
            std::memset(pBuf, 0, sizeof(conn_parms));
            conn_parms& parms = *reinterpret_cast<conn_parms*>(pBuf);
            parms.chantype = msg.lci_chantype;
            parms.call_kind = 1;
            unsigned int uiUsed = 0;
            auto add = [&](unsigned char& out_ucLen, unsigned char& out_ucOff, const void* in_p, size_t in_sz) {
                if (in_sz == 0 || in_sz > 0xFF || uiUsed + in_sz > CONN_PARMS_VAR) {
                    return false;
                }
                std::memcpy(parms.var_data + uiUsed, in_p, in_sz);
                out_ucOff = static_cast<unsigned char>(uiUsed);
                out_ucLen = static_cast<unsigned char>(in_sz);
                uiUsed += static_cast<unsigned int>(in_sz);
                return true;
            };
            if (in_pCalling != nullptr && !in_pCalling->empty()) {
                // A calling party number: unknown type and plan, then the digits.
                std::string strNumber(1, static_cast<char>(0x80));
                strNumber += *in_pCalling;
                if (!add(parms.calling_len, parms.calling_off, strNumber.data(), strNumber.size())) {
                    log_msg("cas : caller id does not fit the connection parameters");
                }
            }
            if (in_bNewCallId) {
                const char* szId = callStartWithNewId(msg.lci_chantype);
                if (szId != nullptr && *szId != '\0' &&
                    !add(parms.telvaro_call_id_len, parms.telvaro_call_id_off, szId, std::strlen(szId) + 1)) {
                    log_msg("cas : call id does not fit the connection parameters");
                }
            }
            msg.data = pBuf;
            msg.refnum = usRef;
            msg.data_len = static_cast<unsigned short>(CONN_PARMS_FIXED + uiUsed);
        } else if (in_bNewCallId) {
            (void)callStartWithNewId(msg.lci_chantype);
        }
    }
    if (nls_ce_snd(&msg) != 0 && msg.data_len != 0) {
        (void)freebuf(msg.refnum, FREE_CAS_L4_DATA);
    }
}

void CasLine::onIncomingCall(const std::string& in_strCallerId)
{
    if (m_iRecord > 0) {
        log_msg("cas : incoming call on a line with a call, interface");
        log_hex(m_ucIfc);
        return;
    }
    const int iRecord = kitCallAlloc(casChanType(m_ucIfc));
    if (iRecord <= 0) {
        // The line stays offered until the caller gives up.
        log_msg("cas : no free call record for an incoming call, interface");
        log_hex(m_ucIfc);
        return;
    }
    beginCall(iRecord, false);
    // The caller id reads "number;name": the number goes to layer 4.
    const std::string strNumber = in_strCallerId.substr(0, in_strCallerId.find(';'));
    post(N_CONNECT_INDICATION, 0, &strNumber, true);
}

// The digits of a called party number area: after octet 3 (and 3a when
// octet 3 has no extension bit).
std::string digitsOf(const l4_ce_l3_msg& in_msg)
{
    if (in_msg.data == nullptr || in_msg.data_len < CONN_PARMS_FIXED) {
        return std::string();
    }
    const conn_parms& parms = *reinterpret_cast<const conn_parms*>(in_msg.data);
    const unsigned int uiOff = parms.called_off;
    const unsigned int uiLen = parms.called_len;
    if (uiLen == 0 || uiOff + uiLen > CONN_PARMS_VAR || CONN_PARMS_FIXED + uiOff + uiLen > in_msg.data_len) {
        return std::string();
    }
    const unsigned char* p = parms.var_data + uiOff;
    unsigned int uiSkip = (p[0] & 0x80) != 0 ? 1 : 2;
    if (uiSkip > uiLen) {
        return std::string();
    }
    return std::string(reinterpret_cast<const char*>(p + uiSkip), uiLen - uiSkip);
}

std::string callIdOf(const l4_ce_l3_msg& in_msg)
{
    if (in_msg.data == nullptr || in_msg.data_len < CONN_PARMS_FIXED) {
        return std::string();
    }
    const conn_parms& parms = *reinterpret_cast<const conn_parms*>(in_msg.data);
    const unsigned int uiOff = parms.telvaro_call_id_off;
    const unsigned int uiLen = parms.telvaro_call_id_len;
    if (uiLen == 0 || uiOff + uiLen > CONN_PARMS_VAR || CONN_PARMS_FIXED + uiOff + uiLen > in_msg.data_len) {
        return std::string();
    }
    const char* p = reinterpret_cast<const char*>(parms.var_data + uiOff);
    const void* pEnd = std::memchr(p, 0, uiLen);
    return std::string(p, pEnd != nullptr ? static_cast<size_t>(static_cast<const char*>(pEnd) - p) : uiLen);
}

int CasLine::fromCe(l4_ce_l3_msg& in_msg)
{
    switch (in_msg.primitive) {
    case N_CONN_RQ: {
        const int iRecord = kitCallByLci(in_msg.lci);
        if (iRecord <= 0 || m_iRecord > 0 || m_pEngine->getState() != CasFxoLine::IDLE) {
            log_msg("ce_cas_proc : line busy, call refused on chantype");
            log_hex(in_msg.lci_chantype);
            return -1;  // the entry frees the record and tells layer 4
        }
        const std::string strDigits = digitsOf(in_msg);
        const std::string strCallId = callIdOf(in_msg);
        releaseData(in_msg);
        if (!m_pEngine->call(strCallId, strDigits)) {
            return -1;
        }
        beginCall(iRecord, true);
        if (!strCallId.empty()) {
            callStart(casChanType(m_ucIfc), strCallId.c_str());
        }
        return 0;
    }
    case N_CONN_RS:
        releaseData(in_msg);
        if (m_iRecord <= 0 || in_msg.lci != m_iRecord || !m_pEngine->answer()) {
            log_msg("ce_cas_proc : no offered call to answer on chantype");
            log_hex(in_msg.lci_chantype);
            return 0;
        }
        return 0;
    case N_DISC_RQ:
    case N_REL_RQ:
        releaseData(in_msg);
        if (m_iRecord <= 0 || in_msg.lci != m_iRecord) {
            log_msg("ce_cas_proc : clearing for no call on chantype");
            log_hex(in_msg.lci_chantype);
            return 0;
        }
        if (m_bLayer4Cleared) {
            return 0;
        }
        m_bLayer4Cleared = true;
        setCasState(CAS_STATE_CLEARING);
        if (m_pEngine->getState() == CasFxoLine::CONNECTED) {
            (void)m_pEngine->release();  // the line's idle bits finish it
            return 0;
        }
        if (m_pEngine->getState() == CasFxoLine::IDLE || m_pEngine->getState() == CasFxoLine::OFFERED) {
            // An offered call is refused by leaving it ringing: the caller
            // gives up and the line goes back to idle on its own.
            m_bLineIdle = true;
        }
        finishIfDone();
        return 0;
    default:
        // Alerting, progress, proceeding and the like mean nothing on a loop.
        releaseData(in_msg);
        return 0;
    }
}

class KitCas {
public:
    void reset()
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        for (auto& pLine : m_apLines) {
            pLine.reset();
        }
        for (unsigned int ui = 0; ui < MAX_NUM_IFC; ++ui) {
            m_abActive[ui].store(false);
            m_abStarting[ui].store(false);
        }
    }

    int fromCe(l4_ce_l3_msg& in_msg)
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        CasLine* pLine = lineOf(in_msg.lci_chantype >> 8);
        if (pLine == nullptr || (in_msg.lci_chantype & 0xFF) != FXO_CHANNEL) {
            log_msg("ce_cas_proc : no CAS line on chantype");
            log_hex(in_msg.lci_chantype);
            return -1;
        }
        return pLine->fromCe(in_msg);
    }

    int fromDriver(lld_l2_msg& in_msg)
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        CasLine* pLine = lineOf(in_msg.chantype >> 8);
        if (pLine == nullptr) {
            log_msg("lld_cas_proc : no CAS line on chantype");
            log_hex(in_msg.chantype);
            return -1;
        }
        switch (in_msg.prim) {
        case PH_AI:
            pLine->poll();
            return 0;
        case PH_DI:
            pLine->lineDown();
            return 0;
        default:
            log_msg("lld_cas_proc : unknown primitive");
            log_hex(in_msg.prim);
            return -1;
        }
    }

    void tick()
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        for (unsigned int ui = 0; ui < MAX_NUM_IFC; ++ui) {
            if (!m_abActive[ui].load()) {
                // A line that went down ends its call.
                if (m_apLines[ui]) {
                    m_apLines[ui]->lineDown();
                }
                continue;
            }
            if (CasLine* pLine = lineOf(ui)) {
                if (m_abStarting[ui].exchange(false)) {
                    pLine->restart();
                }
                pLine->poll();
            }
        }
    }

    // Board threads: flags only, the next tick acts on them.
    void activation(unsigned char in_ucIfc, bool in_bActive)
    {
        if (in_ucIfc >= MAX_NUM_IFC) {
            return;
        }
        m_abStarting[in_ucIfc].store(in_bActive);
        m_abActive[in_ucIfc].store(in_bActive);
    }

private:
    // The interface's line, made when the interface is CAS and its driver
    // is in the table; dropped when the driver changed or left.
    CasLine* lineOf(unsigned int in_uiIfc)
    {
        if (in_uiIfc >= MAX_NUM_IFC) {
            return nullptr;
        }
        std::unique_ptr<CasLine>& pLine = m_apLines[in_uiIfc];
        const lld_ni_entry& entry = Lld_NI[in_uiIfc];
        if (!isCasInterface(in_uiIfc) || entry.from_me_cmd == nullptr || entry.type_id == 0 || CASGD == nullptr ||
            TELVARO_CAS_MAX_TIMESLOT[in_uiIfc] < FXO_CHANNEL) {
            pLine.reset();
            return nullptr;
        }
        if (pLine && !pLine->sameDriver(entry.from_me_cmd, entry.lld)) {
            pLine.reset();
        }
        if (!pLine) {
            pLine.reset(new CasLine(static_cast<unsigned char>(in_uiIfc), entry.from_me_cmd, entry.lld));
        }
        return pLine.get();
    }

    std::recursive_mutex m_mutex;
    std::unique_ptr<CasLine> m_apLines[MAX_NUM_IFC];
    std::atomic<bool> m_abActive[MAX_NUM_IFC] = {};    // MPH_AI heard, no MPH_DI since
    std::atomic<bool> m_abStarting[MAX_NUM_IFC] = {};  // current feed still to answer
};

KitCas& kitCas()
{
    static KitCas s_cas;
    return s_cas;
}

} // namespace

void kitCasReset() { kitCas().reset(); }
int kitCasFromCe(l4_ce_l3_msg& in_msg) { return kitCas().fromCe(in_msg); }
int kitCasFromDriver(lld_l2_msg& in_msg) { return kitCas().fromDriver(in_msg); }
void kitCasTick() { kitCas().tick(); }
void kitCasActivation(unsigned char in_ucIfc, bool in_bActive) { kitCas().activation(in_ucIfc, in_bActive); }

} // namespace isdnkit
