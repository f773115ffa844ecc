// The stack port's restart and data-link procedures on a received RESTART or
// RESTART ACKNOWLEDGE whose fields come from the input: switch variant,
// side, NFAS tables, call records in use, and the parsed message (call
// reference, Channel identification contents and length, Restart
// indicator).  Also the extension-bit walkers of the SETUP checks.
#include "FuzzSupport.h"

#include "StackPort.h"

#include <TsLink3Proxy.h>
#include <isdnkit/zkit.h>
#include <isdnkit/zkit_port.h>

#include "../platform/isdnkit/zkit_internal.h"

#include <cstdint>
#include <cstring>

namespace {

// Each interface's variant is picked with an input byte taken modulo the six entries; for example,
// byte 8 gives 8 % 6 = 2, which is SWV_NET5.
const unsigned char s_aucModels[] = {SWV_4ESS, SWV_5ESS_PRI, SWV_NET5, SWV_DMS_PRI, SWV_US_NI2_PRI, SWV_QSIG};

class Input {
public:
    Input(const uint8_t* in_p, size_t in_sz) : m_p(in_p), m_sz(in_sz) {}
    // Once the input runs out, byte() returns 0, so a short input still sets every field below the
    // same way on each run.
    uint8_t byte() { return m_uiPos < m_sz ? m_p[m_uiPos++] : 0; }
    size_t left() const { return m_sz - m_uiPos; }
    const uint8_t* rest() const { return m_p + m_uiPos; }

private:
    const uint8_t* m_p;
    size_t m_sz;
    size_t m_uiPos = 0;
};

// Empties the layer-2 queue and the S3CE queue and frees any buffer each message holds, so the
// count checked at the end reflects only buffers the procedures kept.
void drainLayer2() {
    l2_l3_msg msg;
    unsigned short usLength = 0;
    while (tsl3_rcv_msg(Zuredidu::QUEUE_L3L2, &msg, &usLength) == 0) {
        if (msg.data != nullptr) (void)freebuf(msg.refnum, 0);
    }
    l4_ce_l3_msg l4;
    while (tsl3_rcv_msg(Zuredidu::QUEUE_S3CE, &l4, &usLength) == 0) {
        if (l4.data_len != 0) (void)freebuf(l4.refnum, 0);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FuzzSupport::quietAndStrict();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* in_p, size_t in_sz) {
    // Inputs under 8 bytes are skipped.
    if (in_sz < 8) return 0;
    Input in(in_p, in_sz);
    // Resets the kit state between inputs, so no call record or timer carries over from the
    // previous input.
    isdnkit::kitResetForTest();
    (void)os_stop_message_threads();
    NumIfcUsed = 3;
    for (unsigned int ui = 0; ui < 3; ++ui) {
        Interface_type[ui] = INTERFACE_TYPE_ISDN_PRI;
        Swv_model[ui] = s_aucModels[in.byte() % sizeof(s_aucModels)];
    }
    // Only interface 0 gets its side and Hong Kong flag from the input.
    Network_side[0] = in.byte() & 1;
    Hong_Kong_PRI[0] = in.byte() & 1;
    priinit();
    if ((in.byte() & 1) != 0) {
        // An NFAS group shares one switch variant (the configuration refuses
        // anything else before the stack starts).
        Swv_model[1] = Swv_model[2] = Swv_model[0];
        priinit();
        const unsigned char aucMembers[] = {0, 1, 2};
        const unsigned char aucIds[] = {in.byte(), in.byte(), in.byte()};
        pri_init_nfas_group(aucMembers, 3, 0, 255, aucIds);
    }
    // A few calls in use.
    const unsigned int uiCalls = in.byte() % 4;
    for (unsigned int ui = 1; ui <= uiCalls; ++ui) {
        pri_call_record& record = PRIGD->calls[ui];
        record.conn_id = static_cast<unsigned short>(ui);
        // The high byte is 0..2 and the low byte 0..31; for example, bytes 4 and 40 give (1 << 8)
        // | 8 = 0x0108.
        record.chantype = static_cast<unsigned short>((in.byte() % 3) << 8 | in.byte() % 32);
        record.NLS_state = in.byte() % 12;
        record.crv_len = 2;
    }
    // Record 0 is left unused by the loop above and is the one handed to pri_q931_restart.
    PRIGD->restart_state[0] = (in.byte() & 1) != 0 ? PRI_RESTART_STATE_REQUEST : PRI_RESTART_STATE_NULL;
    const uint8_t ucWhat = in.byte();
    // When the low two bits of ucWhat are both set, the data-link procedure runs; otherwise bit 0
    // picks RESTART ACKNOWLEDGE (1) or RESTART (0).
    if ((ucWhat & 3) == 3) {
        l2_l3_msg msg;
        std::memset(&msg, 0, sizeof(msg));
        msg.prim = in.byte();
        // Only DL_U_DA_IN gets a buffer: 16 bytes are allocated, but data_len says 4.
        if (msg.prim == DL_U_DA_IN) {
            unsigned char* pBuf = nullptr;
            if (getbuf_telvaro(16, &pBuf, &msg.refnum, "fuzz", 0) != 0) return 0;
            msg.data = pBuf;
            msg.data_len = 4;
        }
        pri_infrequent_dl_proc(0, &msg);
        if (uiCalls != 0) handle_T309_timer(0u << 24 | PRI_TIMER_T309, 1);
    } else {
        pri_parsed_msg parsed;
        std::memset(&parsed, 0, sizeof(parsed));
        parsed.msg_type = (ucWhat & 1) != 0 ? Q931_RESTART_ACK : Q931_RESTART;
        // Length 0..3; the call reference is built big-endian from the next two bytes.
        parsed.crv_len = in.byte() % 4;
        parsed.crv = static_cast<unsigned short>(in.byte() << 8 | in.byte());
        parsed.restart_ind_present = in.byte() & 1;
        parsed.restart_ind = in.byte();
        parsed.chan_id_present = in.byte() & 1;
        parsed.chan_id_len = in.byte();  // may claim more than the parser could ever give
        // At most ZKIT_PARSED_CHAN_ID_MAX unread bytes are copied, whatever chan_id_len claims.
        const size_t szCi = in.left() < ZKIT_PARSED_CHAN_ID_MAX ? in.left() : static_cast<size_t>(ZKIT_PARSED_CHAN_ID_MAX);
        std::memcpy(parsed.chan_id, in.rest(), szCi);
        l2_l3_msg l2msg;
        std::memset(&l2msg, 0, sizeof(l2msg));
        unsigned char* pBuf = nullptr;
        if (getbuf_telvaro(260, &pBuf, &l2msg.refnum, "fuzz", 0) != 0) return 0;
        l2msg.prim = DL_DA_IN;
        l2msg.data = pBuf;
        l2msg.data_len = 16;
        // The call reference counts as global when it is zero once the flag bit is masked off; for
        // example, crv_len 2 with crv 0x8000 is global.
        const bool bGlobal = (parsed.crv_len == 1 && (parsed.crv & 0x7F) == 0) ||
                             (parsed.crv_len == 2 && (parsed.crv & 0x7FFF) == 0);
        pri_q931_restart(0, &l2msg, &parsed, &PRIGD->calls[0]);
        if (!bGlobal) (void)freebuf(l2msg.refnum, 0);  // not the global call reference: the caller keeps it
        unsigned int uiPresent = 0;
        (void)pri_chk_extbit(in.rest(), static_cast<unsigned short>(in.left()), ucWhat, &uiPresent);
        (void)pri_locate_subfield(in.rest(), static_cast<unsigned short>(in.left()), ucWhat % 8, ucWhat >> 5);
    }
    drainLayer2();
    // After draining, every buffer taken from the buffer manager must have been returned.
    if (Telvaro::TsLink3Proxy::getInstance()->getBufferManager().getBuffersInUse() != 0) {
        FuzzSupport::invariantBroken();
    }
    return 0;
}
