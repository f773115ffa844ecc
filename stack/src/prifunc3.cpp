// The port's versions of the kit's Q.931 restart procedures (RESTART and
// RESTART ACKNOWLEDGE on the global call reference), its data-link reset
// and failure procedures with T309, and the extension-bit walkers of the
// kit's SETUP checks.
#include "StackPort.h"

#include <cstring>

namespace {

// Cause octets with the extension bit set: 0xE0 is 0x80 | 96, 0xE4 is 0x80 | 100, and 0x9F is 0x80
// | 31.
enum { CAUSE_96 = 0xE0, CAUSE_100 = 0xE4, CAUSE_31 = 0x9F };

bool isMainVariant(unsigned char in_ucModel) {
    // These five variants are the only ones validate checks a RESTART for. clearRecord also stops
    // a record's timer only for them.
    return in_ucModel == SWV_4ESS || in_ucModel == SWV_5ESS_PRI || in_ucModel == SWV_NET5 ||
           in_ucModel == SWV_DMS_PRI || in_ucModel == SWV_US_NI2_PRI;
}

bool isT1Variant(unsigned char in_ucModel) {
    // These four are the variants whose B-channel status span is 1..23 in updateStatus and which
    // get the first data-link branch in pri_infrequent_dl_proc.
    return in_ucModel == SWV_4ESS || in_ucModel == SWV_5ESS_PRI || in_ucModel == SWV_DMS_PRI ||
           in_ucModel == SWV_US_NI2_PRI;
}

// Channel identification contents, every read checked against its length.
class ChanId {
public:
    // The usable length is 0 when no channel identification was parsed, and is capped at
    // ZKIT_PARSED_CHAN_ID_MAX. Index 0 is the element's octet 3.
    explicit ChanId(const pri_parsed_msg& in_msg)
        : m_pOctets(in_msg.chan_id),
          m_uiLength(in_msg.chan_id_present != 0
                         ? (in_msg.chan_id_len <= ZKIT_PARSED_CHAN_ID_MAX ? in_msg.chan_id_len
                                                                  : static_cast<unsigned int>(ZKIT_PARSED_CHAN_ID_MAX))
                         : 0) {}
    unsigned int length() const { return m_uiLength; }
    bool has(unsigned int in_uiIndex) const { return in_uiIndex < m_uiLength; }
    // Reads past the length yield 0, so a caller that needs to know an octet exists must test
    // has() as well.
    unsigned char at(unsigned int in_uiIndex) const { return has(in_uiIndex) ? m_pOctets[in_uiIndex] : 0; }

private:
    const unsigned char* m_pOctets;
    unsigned int m_uiLength;
};

bool octet3Fits(const ChanId& in_ci) {
    const unsigned char uc = in_ci.at(0);
    // Octet 3 fits only when it is present, has bits 0x80, 0x20 and 0x08 set and 0x04 clear, and
    // its low two bits equal 1. For example 0xA9 fits, while 0xA1 fails on 0x08.
    return in_ci.has(0) && (uc & 0x20) != 0 && (uc & 0x04) == 0 && (uc & 0x03) == 1 && (uc & 0x08) != 0 &&
           (uc & 0x80) != 0;
}

bool octet32Fits(const ChanId& in_ci, unsigned int in_uiIndex) {
    const unsigned char uc = in_ci.at(in_uiIndex);
    // The 0x6F mask ignores bits 0x10 and 0x80, and 0x80 is then required separately. So 0x83 and
    // 0x93 both fit, while 0x03 does not.
    return in_ci.has(in_uiIndex) && (uc & 0x6F) == 3 && (uc & 0x80) != 0;
}

unsigned char ifcOf(const pri_call_record& in_record) {
    return static_cast<unsigned char>(in_record.chantype >> 8);
}

// The record belongs to the calls that interface i's D-channel carries.
bool belongsTo(const pri_call_record& in_record, unsigned char in_ucIfc) {
    // A record on in_ucIfc itself always belongs. A record on another interface belongs only when
    // in_ucIfc has a signalling entry and the record's interface names in_ucIfc as its signalling
    // interface.
    const unsigned int uiIfc = ifcOf(in_record);
    if (uiIfc == in_ucIfc) return true;
    return Signaling_Interface[in_ucIfc] != ZKIT_NO_INTERFACE && uiIfc < MAX_NUM_IFC &&
           Signaling_Interface[uiIfc] == in_ucIfc;
}

kit_tout t309Timer(unsigned char in_ucIfc, unsigned int in_uiRecord) {
    // The id packs the interface into the top byte above PRI_TIMER_T309, and arg is the call
    // record's index; handle_T309_timer unpacks both. Starting and cancelling both build the
    // timeout here, so the two match. NET5 gets its own delay.
    kit_tout tout;
    tout.delay_ms = Swv_model[in_ucIfc] == SWV_NET5 ? PRI_T309_NET5_MS : PRI_T309_MS;
    tout.id = static_cast<unsigned int>(in_ucIfc) << 24 | PRI_TIMER_T309;
    tout.arg = in_uiRecord;
    tout.handler = handle_T309_timer;
    return tout;
}

void postStatus(unsigned short in_usChanType, unsigned char in_ucStatus, unsigned char in_ucValue) {
    // The message is zeroed first, so every field not set below, data_len included, is 0 when
    // nls_ce_snd receives it. The status goes in cause[0] and its value in cause[1].
    l4_ce_l3_msg msg;
    std::memset(&msg, 0, sizeof(msg));
    msg.primitive = N_STATUS_INDICATION;
    msg.lci = CONN_ID_INVALID;
    msg.cause[0] = in_ucStatus;
    msg.cause[1] = in_ucValue;
    msg.lci_chantype = in_usChanType;
    (void)nls_ce_snd(&msg);
}

void processParked(unsigned char in_ucIfc) {
    // The slot is emptied before the replay, so it is already free while l2_pri_proc runs. The
    // separate parked reference is freed afterwards.
    if (PRIGD->parked[in_ucIfc].msg == nullptr) return;
    l2_l3_msg* pMsg = PRIGD->parked[in_ucIfc].msg;
    PRIGD->parked[in_ucIfc].msg = nullptr;
    (void)l2_pri_proc(pMsg);
    (void)freebuf(PRIGD->parked_ref[in_ucIfc].refnum, 0x4091);
}

void dropParked(unsigned char in_ucIfc) {
    // Unlike processParked, this discards the message unprocessed, freeing its own block as well
    // as the parked reference.
    l2_l3_msg* pMsg = PRIGD->parked[in_ucIfc].msg;
    if (pMsg == nullptr) return;
    (void)freebuf(pMsg->refnum, 0x4095);
    (void)freebuf(PRIGD->parked_ref[in_ucIfc].refnum, 0x4096);
    PRIGD->parked[in_ucIfc].msg = nullptr;
}

void clearRecord(unsigned char in_ucIfc, pri_call_record& io_record) {
    // Order matters: the timer is stopped first, then the signal is cleared. The signal is cleared
    // only for a call in CALL_RECEIVED on the user side or CALL_DELIVERED on the network side with
    // the signal still active. The record is then marked null with restart_mark 2 before
    // pri_end_call.
    if (isMainVariant(Swv_model[in_ucIfc]) && io_record.timer != 0) {
        (void)pri_timer(PRI_TIMER_STOP, io_record.timer, 0, &io_record);
    }
    const bool bNetwork = Network_side[in_ucIfc] != 0;
    if (((io_record.NLS_state == NLS_STATE_CALL_RECEIVED && !bNetwork) ||
         (io_record.NLS_state == NLS_STATE_CALL_DELIVERED && bNetwork)) &&
        PRIGD->signal_active[in_ucIfc] != 0) {
        PRIGD->signal_active[in_ucIfc] = 0;
        (void)pri_signal(static_cast<unsigned short>(in_ucIfc << 8), 0, 49);
    }
    io_record.NLS_state = NLS_STATE_NULL;
    io_record.restart_mark = 2;
    (void)pri_end_call(in_ucIfc, &io_record, 0);
}

// Sets B-channel status entries of interface in_ucIfc; in_bOnlyAbove4: only
// entries above 4 (an acknowledgement).
void resetStatus(unsigned char in_ucIfc, unsigned int in_uiFirst, unsigned int in_uiLast, bool in_bOnlyAbove4) {
    unsigned char* pStatus = PRIGD->bchan_status[in_ucIfc];
    // Entries at or past ZKIT_BCHAN_STATUS_ENTRIES are skipped, so callers may pass any range. An
    // empty range, where first > last, changes nothing.
    for (unsigned int ui = in_uiFirst; ui <= in_uiLast && ui < ZKIT_BCHAN_STATUS_ENTRIES; ++ui) {
        // With in_bOnlyAbove4 set, entries at or below BCH_STATUS_NOT_BCHANNEL keep their value.
        if (!in_bOnlyAbove4 || pStatus[ui] > BCH_STATUS_NOT_BCHANNEL) pStatus[ui] = BCH_STATUS_USABLE;
    }
}

void updateStatus(unsigned char in_ucIfc, unsigned char in_ucClass, const ChanId& in_ci, unsigned int in_uiK,
                  bool in_bSlotMap, bool in_bOnlyAbove4) {
    const unsigned char ucModel = Swv_model[in_ucIfc];
    // A non-zero class resets the whole span: 1..23 on the T1 variants, 1..30 on NET5, or 1..23 on
    // a Hong Kong interface. Variants not named here keep their status untouched.
    if (isT1Variant(ucModel)) {
        if (in_ucClass != 0) {
            resetStatus(in_ucIfc, 1, 23, in_bOnlyAbove4);
        } else if (!in_bSlotMap && in_ci.has(2 + in_uiK)) {
            const unsigned int n = in_ci.at(2 + in_uiK) & 0x7F;
            resetStatus(in_ucIfc, n, n, in_bOnlyAbove4);
        }
    } else if (ucModel == SWV_NET5) {
        if (in_ucClass != 0) {
            resetStatus(in_ucIfc, 1, Hong_Kong_PRI[in_ucIfc] != 0 ? 23 : 30, in_bOnlyAbove4);
        } else if (in_ci.length() > 2) {
            // NET5 may list several channels from index 2 + k on, each masked to 7 bits and set
            // one by one.
            for (unsigned int ui = 2 + in_uiK; ui < in_ci.length(); ++ui) {
                const unsigned int n = in_ci.at(ui) & 0x7F;
                resetStatus(in_ucIfc, n, n, in_bOnlyAbove4);
            }
        }
    }
}

// Interface identification of an NFAS RESTART: 0, or the error code.
int identifyInterface(unsigned char in_ucIfc, const ChanId& in_ci, unsigned char& out_ucTarget,
                      unsigned int& out_uiK) {
    // Without the interface-identifier bit 0x40 in octet 3, the restart concerns the receiving
    // interface and k stays 0.
    if (!in_ci.has(0) || (in_ci.at(0) & 0x40) == 0) return 0;
    if (!in_ci.has(1)) return 30;
    const unsigned char ucId = in_ci.at(1) & 0x7F;
    // Walks the NFAS group from its start interface through the next links. The uiGuard count caps
    // the walk at MAX_NUM_IFC steps, so a chain that loops still ends.
    unsigned int uiMember = TELVARO_NFAS_Start_Interface[in_ucIfc];
    for (unsigned int uiGuard = 0; uiMember < MAX_NUM_IFC && uiGuard < MAX_NUM_IFC; ++uiGuard) {
        if (TELVARO_NFAS_Interface_ID[uiMember] == ucId) {
            out_ucTarget = static_cast<unsigned char>(uiMember);
            out_uiK = 1;
            if (Lognls != 0) {
                log_msg("NFAS interface ID matched");
                log_msg("signaling interface =");
                log_hex(in_ucIfc);
                log_msg("Interface ID =");
                log_hex(uiMember);
            }
            return 0;
        }
        uiMember = TELVARO_NFAS_Next_Interface[uiMember];
    }
    // An id of 0 that matches no member still stands for the receiving interface, but k becomes 1
    // to skip the id octet. Any other unmatched id gives 30.
    if (ucId != 0) return 30;
    out_uiK = 1;
    return 0;
}

enum Outcome { RESTART_IT, STATUS_96, ERROR };

// RESTART_IT lets the restart go ahead. STATUS_96 and ERROR lead pri_q931_restart to answer with a
// STATUS carrying 0xE0 or 0xE4. out_iError holds a per-variant code that is only logged.
Outcome validate(unsigned char in_ucIfc, const pri_parsed_msg& in_msg, const ChanId& in_ci, unsigned char& out_ucTarget,
                 unsigned int& out_uiK, int& out_iError) {
    const unsigned char ucModel = Swv_model[in_ucIfc];
    // Variants outside the main five restart without any checks.
    if (!isMainVariant(ucModel)) return RESTART_IT;
    if (in_msg.restart_ind_present == 0) return STATUS_96;
    const unsigned char ucRi = in_msg.restart_ind;
    const unsigned char ucClass = ucRi & 7;
    if ((ucRi & 0x80) == 0) {
        out_iError = ucModel == SWV_4ESS || ucModel == SWV_5ESS_PRI ? 21 : ucModel == SWV_DMS_PRI ? 2 : 11;
        return ERROR;
    }
    // NET5 skips interface identification, so t and k keep their initial values for it.
    if (ucModel != SWV_NET5) {
        out_iError = identifyInterface(in_ucIfc, in_ci, out_ucTarget, out_uiK);
        if (out_iError != 0) return ERROR;
    }
    const bool bAtt = ucModel == SWV_4ESS || ucModel == SWV_5ESS_PRI;
    // Class 6 always restarts. Class 7 restarts on every variant except 4ESS and 5ESS, which
    // refuse it with 28. Any other non-zero class is an error.
    if (ucClass == 6 || (ucClass == 7 && !bAtt)) return RESTART_IT;
    if (ucClass == 7) {
        out_iError = 28;
        return ERROR;
    }
    if (ucClass != 0) {
        out_iError = bAtt ? 29 : ucModel == SWV_DMS_PRI ? 10 : 19;
        return ERROR;
    }
    // A class 0 restart without channel identification is answered with cause 96.
    if (in_ci.length() == 0) return STATUS_96;
    const unsigned int k = out_uiK;
    if (ucModel == SWV_NET5) {
        int d = 0;
        const unsigned char uc0 = in_ci.at(0);
        // A NET5 fault in octet 3 or octet 3.2 is held in d, but a missing channel number, or one
        // above 30 (23 on Hong Kong), reports 45 first. For example, a bad octet 3 with channel 31
        // yields 45.
        if ((uc0 & 0x40) != 0 || (uc0 & 0x20) == 0 || (uc0 & 0x80) == 0) d = 15;
        else if (!octet32Fits(in_ci, 1)) d = 17;
        const unsigned int uiMax = Hong_Kong_PRI[in_ucIfc] != 0 ? 23 : 30;
        if (!in_ci.has(2) || (in_ci.at(2) & 0x7F) > uiMax) {
            out_iError = 45;
            return ERROR;
        }
        if (d != 0) {
            out_iError = d;
            return ERROR;
        }
        return RESTART_IT;
    }
    // The other main variants check octet 3, then octet 3.2 at 1 + k, and on DMS a channel number
    // below 25 at 2 + k.
    if (!octet3Fits(in_ci)) {
        out_iError = bAtt ? 25 : ucModel == SWV_DMS_PRI ? 6 : 15;
        return ERROR;
    }
    if (!octet32Fits(in_ci, 1 + k)) {
        out_iError = bAtt ? 27 : ucModel == SWV_DMS_PRI ? 8 : 17;
        return ERROR;
    }
    if (ucModel == SWV_DMS_PRI && (!in_ci.has(2 + k) || (in_ci.at(2 + k) & 0x7F) >= 25)) {
        out_iError = 55;
        return ERROR;
    }
    return RESTART_IT;
}

} // namespace

extern "C" {

void pri_q931_restart(unsigned char in_ucIfc, l2_l3_msg* in_pL2Msg, pri_parsed_msg* in_pMsg,
                      pri_call_record* in_pRecord) {
    if (in_pL2Msg == nullptr || in_pMsg == nullptr || in_ucIfc >= MAX_NUM_IFC || PRIGD == nullptr) return;
    pri_parsed_msg& msg = *in_pMsg;
    // usFlag is the call-reference flag bit for a one- or two-octet reference. Only the global
    // reference, with every other bit zero, is handled; any other reference or length returns with
    // the buffer untouched.
    const unsigned short usFlag = msg.crv_len == 1 ? 0x80 : 0x8000;
    if (msg.crv_len == 1) {
        if ((msg.crv & 0x7F) != 0) return;
    } else if (msg.crv_len == 2) {
        if ((msg.crv & 0x7FFF) != 0) return;
    } else {
        return;
    }
    const bool bAck = msg.msg_type == Q931_RESTART_ACK;
    // An acknowledgement carrying the flag bit is dropped and its buffer freed.
    if (bAck && (msg.crv & usFlag) != 0) {
        (void)freebuf(in_pL2Msg->refnum, 0x4090);
        return;
    }
    const unsigned char i = in_ucIfc;
    const unsigned char ucModel = Swv_model[i];
    const ChanId ci(msg);
    // t starts as the receiving interface and may become an NFAS member in validate. k is 1 when
    // an interface id octet shifts the later channel octets.
    unsigned char t = i;
    unsigned int k = 0;
    int iError = 0;
    const Outcome outcome = validate(i, msg, ci, t, k, iError);
    if (outcome != RESTART_IT) {
        if (outcome == ERROR) {
            log_msg("NLS_TRACE q931_restart ERROR ignore_rest = ");
            log_hex(static_cast<unsigned long>(iError));
        }
        // The answering STATUS reuses the message's buffer, with cause 0xE0 for STATUS_96 and 0xE4
        // for ERROR.
        if (isMainVariant(ucModel) || outcome == STATUS_96) {
            (void)pri_send_status_w_cause(i, in_pL2Msg->data, in_pL2Msg->refnum, PRIGD->restart_state[i], msg.crv,
                                          in_pRecord, outcome == STATUS_96 ? CAUSE_96 : CAUSE_100);
        } else {
            (void)freebuf(in_pL2Msg->refnum, 0x4090);
        }
        return;
    }
    const unsigned char ucClass = msg.restart_ind & 7;
    // A slot map is bit 0x10 of octet 3.2 on a class 0 restart, for 4ESS, 5ESS and SWV_US_NI2_PRI
    // only.
    const bool bSlotMap = ucClass == 0 && (ucModel == SWV_4ESS || ucModel == SWV_5ESS_PRI || ucModel == SWV_US_NI2_PRI) &&
                          (ci.at(1 + k) & 0x10) != 0;
    if (!bAck) {
        // A RESTART clears each covered record that is in use, updates B-channel status on t, then
        // answers in the same buffer.
        for (unsigned int ui = ZKIT_FIRST_CALL_RECORD; ui <= ZKIT_LAST_CALL_RECORD; ++ui) {
            pri_call_record& record = PRIGD->calls[ui];
            if (record.NLS_state == NLS_STATE_NULL) continue;
            bool bCovered = false;
            bool bLast = false;
            if (ucClass == 0) {
                const unsigned int c = record.chantype & 0xFF;
                if (bSlotMap) {
                    if (c >= 1 && c <= 24) {
                        // The map octets hold the highest channels first. Channel c is bit (c - 1)
                        // % 8 of index 4 + k for 1..8, 3 + k for 9..16, and 2 + k for 17..24. For
                        // example c = 10 with k = 0 tests bit 1 of index 3.
                        const unsigned int uiMap = c <= 8 ? 4 + k : c <= 16 ? 3 + k : 2 + k;
                        bCovered = ci.has(uiMap) && (ci.at(uiMap) & (1u << ((c - 1) % 8))) != 0;
                    }
                } else if (ucModel == SWV_4ESS || ucModel == SWV_5ESS_PRI || ucModel == SWV_US_NI2_PRI) {
                    const unsigned int n = ci.at(2 + k) & 0x7F;
                    // A missing or out-of-range channel number ends the whole restart with a 0xE4
                    // STATUS, even when earlier records in this loop were already cleared.
                    if (!ci.has(2 + k) || n > 24) {
                        (void)pri_send_status_w_cause(i, in_pL2Msg->data, in_pL2Msg->refnum, PRIGD->restart_state[i],
                                                      msg.crv, in_pRecord, CAUSE_100);
                        return;
                    }
                    // The record must be on interface t with exactly channel n; for example t = 1
                    // and n = 5 give 0x0105.
                    bCovered = record.chantype == (t << 8 | n);
                } else if (ucModel == SWV_NET5) {
                    if (ifcOf(record) == t) {
                        // NET5 matches the record's channel against every listed channel from
                        // index 2 on. It also matches the fourth octet of each extra channel
                        // identification, whose count is capped at ZKIT_NUM_EXTRA_CHAN_ID.
                        for (unsigned int uj = 2; uj < ci.length() && !bCovered; ++uj) {
                            bCovered = (ci.at(uj) & 0x7F) == c;
                        }
                        const unsigned int uiExtra =
                            num_extra_chan_id < ZKIT_NUM_EXTRA_CHAN_ID ? num_extra_chan_id
                                                                        : static_cast<unsigned int>(ZKIT_NUM_EXTRA_CHAN_ID);
                        for (unsigned int uj = 0; uj < uiExtra && !bCovered; ++uj) {
                            bCovered = (extra_chan_id[uj][3] & 0x7F) == c;
                        }
                    }
                } else if (ucModel == SWV_DMS_PRI) {
                    bCovered = record.chantype == (t << 8 | (ci.at(2 + k) & 0x7F));
                    // DMS names a single channel, so the loop stops after clearing the first
                    // matching record.
                    bLast = bCovered;
                }
            } else if (ucClass == 6 || (ucClass == 7 && Signaling_Interface[i] == ZKIT_NO_INTERFACE)) {
                bCovered = ifcOf(record) == t;
            } else if (ucClass != 7) {
                bCovered = true;
            }
            if (!bCovered) continue;
            clearRecord(i, record);
            if (bLast) break;
        }
        // Here every entry in range is set usable, not only those above BCH_STATUS_NOT_BCHANNEL.
        updateStatus(t, ucClass, ci, k, bSlotMap, false);
        // RESTART ACKNOWLEDGE in the message's own buffer.
        unsigned char* pBuf = in_pL2Msg->data;
        if (pBuf == nullptr) return;
        // After ZKIT_L2_HEADROOM come the protocol discriminator and the call-reference length.
        // Next is the global reference with the flag bit set, plus a zero second octet when the
        // reference is two octets long. The message type follows.
        unsigned short usLen = ZKIT_L2_HEADROOM;
        pBuf[usLen++] = Q931_PD;
        pBuf[usLen++] = msg.crv_len;
        pBuf[usLen++] = 0x80;
        if (msg.crv_len == 2) pBuf[usLen++] = 0x00;
        pBuf[usLen++] = Q931_RESTART_ACK;
        // Channel identification is echoed only for classes 0 and 6, and only when one was
        // received.
        if ((ucClass == 0 || ucClass == 6) && ci.length() != 0) {
            const bool bRenumber = ((ucModel == SWV_NET5 && Hong_Kong_PRI[i] == 0) ||
                                    (ucModel == SWV_QSIG && Qsig_over_T1[i] == 0)) &&
                                   (ci.at(1) & 0x1F) == 3;
            // Renumbering shifts listed channels above 15 up by one in msg.chan_id itself, before
            // the copy. A 16 is left alone when its next octet is also 16 and two or more octets
            // follow it. For example 17 becomes 18 while 15 stays.
            if (bRenumber) {
                for (unsigned int uj = 2; uj < ci.length(); ++uj) {
                    const unsigned int n = msg.chan_id[uj] & 0x7F;
                    const bool bPairedSixteen = n == 16 && uj + 2 < ci.length() && (msg.chan_id[uj + 1] & 0x7F) == 16;
                    if (n > 15 && !bPairedSixteen) msg.chan_id[uj] = static_cast<unsigned char>(msg.chan_id[uj] + 1);
                }
            }
            pBuf[usLen++] = Q931_IE_CHANNEL_ID;
            pBuf[usLen++] = static_cast<unsigned char>(ci.length());
            std::memcpy(pBuf + usLen, msg.chan_id, ci.length());
            usLen = static_cast<unsigned short>(usLen + ci.length());
        }
        pBuf[usLen++] = Q931_IE_RESTART_IND;
        pBuf[usLen++] = 1;
        pBuf[usLen++] = msg.restart_ind;
        (void)pri_l2_snd(i, DL_DA_RQ, pBuf, usLen, in_pL2Msg->refnum, in_pL2Msg->ces);
        return;
    }
    // RESTART ACKNOWLEDGE
    (void)freebuf(in_pL2Msg->refnum, 0x4090);
    // An acknowledgement while no restart is pending is ignored unless its class is 0. A pending
    // request state goes back to null.
    if (PRIGD->restart_state[i] == PRI_RESTART_STATE_NULL && ucClass != 0) return;
    if (PRIGD->restart_state[i] == PRI_RESTART_STATE_REQUEST) PRIGD->restart_state[i] = PRI_RESTART_STATE_NULL;
    // Only entries above BCH_STATUS_NOT_BCHANNEL become usable.
    updateStatus(t, ucClass, ci, k, bSlotMap, true);
    // f is the acknowledged channel: the last listed channel on NET5, the channel at 2 + k
    // otherwise, and 0 for other classes or a slot map.
    unsigned int f = 0;
    if (ucClass == 0 && !bSlotMap) {
        if (ucModel == SWV_NET5) {
            if (ci.length() > 2) f = ci.at(ci.length() - 1) & 0x7F;
        } else if (ci.has(2 + k)) {
            f = ci.at(2 + k) & 0x7F;
        }
    }
    // Cancels the restart timeout whose id carries t in its top byte with PRI_TIMER_RESTART and
    // whose arg is t << 8 | f. For example t = 2 and f = 7 give arg 0x0207, the same channel
    // RESTART_STATUS is posted on.
    const kit_tout tout = {0, static_cast<unsigned int>(t) << 24 | PRI_TIMER_RESTART,
                           static_cast<unsigned int>(t << 8 | (f & 0xFF)), nullptr};
    (void)canTout(&tout);
    postStatus(static_cast<unsigned short>(t << 8 | (f & 0xFF)), RESTART_STATUS, 1);
}

void pri_infrequent_dl_proc(unsigned char in_ucIfc, l2_l3_msg* in_pL2Msg) {
    if (in_pL2Msg == nullptr || in_ucIfc >= MAX_NUM_IFC || PRIGD == nullptr) return;
    const unsigned char i = in_ucIfc;
    log_msg("NLS_TRACE enter infrequent_dl_proc primcode =");
    log_hex(in_pL2Msg->prim);
    const unsigned char ucModel = Swv_model[i];
    // bOwn means no signalling entry, and bGroupSignalling means the interface signals for its
    // NFAS group. An interface signalled by another has neither, so no line status is posted for
    // it here.
    const bool bOwn = Signaling_Interface[i] == ZKIT_NO_INTERFACE;
    const bool bGroupSignalling = Signaling_Interface[i] == i;
    switch (in_pL2Msg->prim) {
    case DL_EST_IN:
    case DL_EST_CF:
        if (isT1Variant(ucModel)) {
            // Any record with T309 running has the flag cleared and a T309 cancelled under this
            // interface's id. Each active call on or signalled by this interface then gets a
            // STATUS ENQUIRY in a fresh 16-byte block.
            PRIGD->dl_state[i][0] = DL_STATE_ESTABLISHED;
            for (unsigned int ui = ZKIT_FIRST_CALL_RECORD; ui <= ZKIT_LAST_CALL_RECORD; ++ui) {
                pri_call_record& record = PRIGD->calls[ui];
                if (record.t309 != 0) {
                    record.t309 = 0;
                    const kit_tout tout = t309Timer(i, ui);
                    (void)canTout(&tout);
                }
                if (record.conn_id != CONN_ID_INVALID && record.NLS_state == NLS_STATE_ACTIVE && belongsTo(record, i)) {
                    unsigned char* pBuf = nullptr;
                    unsigned short usRef = 0;
                    // A failed allocation only skips that call's enquiry; the remaining calls
                    // still get theirs.
                    if (getbuf_telvaro(16, &pBuf, &usRef, "stack/src/prifunc3", 1446) != 0 || pBuf == nullptr) continue;
                    unsigned short usLen = ZKIT_L2_HEADROOM;
                    pBuf[usLen++] = Q931_PD;
                    pBuf[usLen++] = record.crv_len;
                    pBuf[usLen++] = 0x80;
                    if (record.crv_len == 2) pBuf[usLen++] = 0x00;
                    pBuf[usLen++] = Q931_STATUS_ENQUIRY;
                    (void)pri_l2_snd(i, DL_DA_RQ, pBuf, usLen, usRef, record.ces);
                }
            }
        } else if (ucModel == SWV_NET5) {
            // On NET5, only calls on this interface with T309 running are handled: the timer is
            // cancelled and a STATUS with 0x9F is sent for each. The state turns established after
            // the loop.
            for (unsigned int ui = ZKIT_FIRST_CALL_RECORD; ui <= ZKIT_LAST_CALL_RECORD; ++ui) {
                pri_call_record& record = PRIGD->calls[ui];
                if (record.conn_id == CONN_ID_INVALID || ifcOf(record) != i || record.t309 == 0) continue;
                record.t309 = 0;
                const kit_tout tout = t309Timer(i, ui);
                (void)canTout(&tout);
                unsigned char* pBuf = nullptr;
                unsigned short usRef = 0;
                if (getbuf_telvaro(16, &pBuf, &usRef, "stack/src/prifunc3", 1491) != 0 || pBuf == nullptr) continue;
                (void)pri_send_status_w_cause(i, pBuf, usRef, record.NLS_state, record.crv, &record, CAUSE_31);
            }
            PRIGD->dl_state[i][0] = DL_STATE_ESTABLISHED;
        } else {
            PRIGD->dl_state[i][0] = DL_STATE_ESTABLISHED;
        }
        // LINE_READY is posted for the interface, or for each NFAS member, with channel byte 0.
        // Each interface's parked message is replayed right after its notice.
        if (bOwn) {
            log_msg("LINE_READY> ");
            log_hex(i);
            postStatus(static_cast<unsigned short>(i << 8), LINE_READY, 0);
            processParked(i);
        } else if (bGroupSignalling) {
            log_msg("LINE_READY for NFAS group> ");
            log_hex(i);
            unsigned int m = TELVARO_NFAS_Start_Interface[i];
            for (unsigned int uiGuard = 0; m < MAX_NUM_IFC && uiGuard < MAX_NUM_IFC; ++uiGuard) {
                log_msg("LINE_READY of NFAS interface> ");
                log_hex(m);
                postStatus(static_cast<unsigned short>(m << 8), LINE_READY, 0);
                processParked(static_cast<unsigned char>(m));
                m = TELVARO_NFAS_Next_Interface[m];
            }
        }
        break;
    case DL_REL_IN:
    case DL_REL_CF:
        if (isT1Variant(ucModel)) {
            // Every call in use that is not active ends, those still in
            // the Null state included: a call whose SETUP has not gone out
            // yet would otherwise keep its record (and layer 4 its call)
            // for good.
            for (unsigned int ui = ZKIT_FIRST_CALL_RECORD; ui <= ZKIT_LAST_CALL_RECORD; ++ui) {
                pri_call_record& record = PRIGD->calls[ui];
                if (record.conn_id == CONN_ID_INVALID || record.NLS_state == NLS_STATE_ACTIVE ||
                    !belongsTo(record, i)) {
                    continue;
                }
                record.NLS_state = NLS_STATE_NULL;
                (void)pri_end_call(i, &record, 255);
            }
            // The state is set to released, a new establishment is requested, and the state is
            // marked establishing. Active calls on this interface without T309 then start it, and
            // handle_T309_timer later decides whether they end.
            PRIGD->dl_state[i][0] = DL_STATE_RELEASED;
            (void)do_est_rq(i, 0);
            PRIGD->dl_state[i][0] = DL_STATE_ESTABLISHING;
            for (unsigned int ui = ZKIT_FIRST_CALL_RECORD; ui <= ZKIT_LAST_CALL_RECORD; ++ui) {
                pri_call_record& record = PRIGD->calls[ui];
                // Unlike the first loop, this one takes only calls on interface i itself, not
                // calls it signals for.
                if (record.conn_id == CONN_ID_INVALID || ifcOf(record) != i ||
                    record.NLS_state != NLS_STATE_ACTIVE || record.t309 != 0) {
                    continue;
                }
                record.t309 = 1;
                const kit_tout tout = t309Timer(i, ui);
                (void)insertTout(&tout);
            }
            pri_error(i, 0x4020, 0xF00);
        } else if (ucModel == SWV_NET5) {
            // NET5 ends non-active calls with 29 and starts T309 for active ones. It asks to
            // re-establish only when a T309 was started; otherwise the link stays released.
            bool bT309 = false;
            for (unsigned int ui = ZKIT_FIRST_CALL_RECORD; ui <= ZKIT_LAST_CALL_RECORD; ++ui) {
                pri_call_record& record = PRIGD->calls[ui];
                if (record.conn_id == CONN_ID_INVALID || ifcOf(record) != i) {
                    continue;
                }
                if (record.NLS_state != NLS_STATE_ACTIVE) {
                    record.NLS_state = NLS_STATE_NULL;
                    (void)pri_end_call(i, &record, 29);
                } else if (record.t309 == 0) {
                    record.t309 = 1;
                    const kit_tout tout = t309Timer(i, ui);
                    (void)insertTout(&tout);
                    bT309 = true;
                }
            }
            PRIGD->dl_state[i][0] = DL_STATE_RELEASED;
            if (bT309) {
                (void)do_est_rq(i, 0);
                PRIGD->dl_state[i][0] = DL_STATE_ESTABLISHING;
            }
            pri_error(i, 0x4020, 0xF00);
        }
        // A parked message is discarded on every release, whatever the variant.
        dropParked(i);
        if (bOwn) {
            postStatus(static_cast<unsigned short>(i << 8), LINE_NOT_READY, 0);
        } else if (bGroupSignalling) {
            unsigned int m = TELVARO_NFAS_Start_Interface[i];
            for (unsigned int uiGuard = 0; m < MAX_NUM_IFC && uiGuard < MAX_NUM_IFC; ++uiGuard) {
                log_msg("LINE_NOT_READY > ");
                log_hex(m);
                postStatus(static_cast<unsigned short>(m << 8), LINE_NOT_READY, 0);
                m = TELVARO_NFAS_Next_Interface[m];
            }
        }
        break;
    case DL_U_DA_IN:
        if (Lognls != 0) log_msg("infreq_dl_proc: DL_U_DA_IN!");
        // Unacknowledged data is only freed, and only when it has a length.
        if (in_pL2Msg->data_len != 0) (void)freebuf(in_pL2Msg->refnum, 0x3301);
        break;
    default:
        // Any other primitive is reported through pri_error.
        pri_error(i, 0x4014, 0xF00);
        break;
    }
}

void handle_T309_timer(unsigned int in_uiId, unsigned int in_uiRecord) {
    log_msg("in handle_T309_timer()");
    // The interface comes from the id's top byte and the record from the arg, as t309Timer packs
    // them. Out-of-range values are ignored without touching state.
    const unsigned int i = in_uiId >> 24;
    if (PRIGD == nullptr || i >= MAX_NUM_IFC || in_uiRecord < ZKIT_FIRST_CALL_RECORD ||
        in_uiRecord > ZKIT_LAST_CALL_RECORD) {
        return;
    }
    pri_call_record& record = PRIGD->calls[in_uiRecord];
    record.t309 = 0;
    const unsigned char ucModel = Swv_model[i];
    // The call ends on NET5, DMS, SWV_US_NI2_PRI, QSIG, and on the user side of 4ESS and 5ESS.
    // Otherwise only the T309 flag clears. The link state becomes released in both cases.
    const bool bEnds = ((ucModel == SWV_4ESS || ucModel == SWV_5ESS_PRI) && Network_side[i] == 0) ||
                       ucModel == SWV_NET5 || ucModel == SWV_DMS_PRI || ucModel == SWV_US_NI2_PRI ||
                       ucModel == SWV_QSIG;
    if (bEnds && record.conn_id != CONN_ID_INVALID) {
        if (record.timer != 0) (void)pri_timer(PRI_TIMER_STOP, record.timer, 0, &record);
        record.NLS_state = NLS_STATE_NULL;
        (void)pri_end_call(static_cast<unsigned char>(i), &record, 255);
    }
    PRIGD->dl_state[i][0] = DL_STATE_RELEASED;
}

int pri_chk_extbit(const unsigned char* in_pOctets, unsigned short in_usCount, unsigned int in_uiLayout,
                   unsigned int* inout_puiPresent) {
    // Layout bit n stands for position n, and a set bit marks where an octet group must end. Each
    // octet sets its position's bit in uiPresent, and bit 0 is always set. Returns 0, or the one's
    // complement of the first bad octet's index.
    unsigned int uiPresent = 1;
    unsigned int uiBit = 1;
    unsigned int uiLayout = in_uiLayout;
    unsigned int ui = 0;
    int iResult = 0;
    while (in_pOctets != nullptr && ui < in_usCount) {
        uiPresent |= uiBit;
        if ((in_pOctets[ui] & 0x80) != 0) {
            // An octet with 0x80 set ends its group. Layout positions up to the next set bit are
            // skipped as absent; if no set bit is left, there are more groups than the layout
            // describes.
            while (uiLayout != 0 && (uiLayout & 1) == 0) {
                uiBit <<= 1;
                uiLayout >>= 1;
            }
            if (uiLayout == 0) {
                // More octet groups than the layout describes.
                iResult = ~static_cast<int>(ui);
                break;
            }
        } else if ((uiLayout & 1) != 0 || ui + 1 == in_usCount) {
            iResult = ~static_cast<int>(ui);
            break;
        }
        ++ui;
        uiBit <<= 1;
        uiLayout >>= 1;
    }
    if (inout_puiPresent != nullptr) *inout_puiPresent = uiPresent;
    return iResult;
}

int pri_locate_subfield(const unsigned char* in_pOctets, unsigned short in_usCount, int in_iGroup, int in_iOffset) {
    // Groups are numbered from 3, after the element's octet numbering, so any group of 2 or below
    // is refused.
    if (in_iGroup <= 2 || in_pOctets == nullptr) return -1;
    int iGroup = 3;
    int i = 0;
    while (iGroup < in_iGroup && i < in_usCount) {
        // A final octet with 0x80 set starts no new group. For example, octets 0x81, 0x02, 0x83
        // with group 4 and offset 1 reach group 4 at index 1 and return 2, stepping over 0x02.
        if ((in_pOctets[i] & 0x80) != 0 && i + 1 < in_usCount) ++iGroup;
        ++i;
    }
    if (iGroup != in_iGroup) return -1;
    for (int iStep = 0; iStep < in_iOffset; ++iStep) {
        // Each stepped-over octet must still continue the group; hitting one with 0x80 set, or the
        // end, returns -1.
        if (i >= in_usCount || (in_pOctets[i] & 0x80) != 0) return -1;
        ++i;
    }
    return i;
}

} // extern "C"
