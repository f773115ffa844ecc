// Call control: between the ISDN stack (TSoftHandler) and the media gateway
// (VgwHandler).  Every call's state lives in its call record (flags, ids,
// cause) and in the flags of its B-channel.  Stack events arrive on the
// stack handler's listener thread, gateway records on the transport's
// normal receive thread and DTMF digits on a board thread; all of them lock
// a B-channel first and then the call on it.
//
// A call on a channel is held by up to two sides, the gateway
// (chanFlagVgwOwned) and the stack (chanFlagStackOwned).  A side that is
// done clears its hold; when the other hold is clear too, the channel is
// freed and the call record deleted once its handler has unlocked it.
#ifndef PRID_KPRIDCC_H
#define PRID_KPRIDCC_H

#include "App.h"
#include "KPriDThread.h"
#include "Tandrel.h"

#include <atomic>
#include <functional>
#include <mutex>

class TSoftHandler;
class VgwHandler;

// Call records destroyed by call control with nothing to destroy (stays 0).
extern std::atomic<int> numCallReleasedNull;

class KPriDCC : public TSoftListener {
public:
    KPriDCC();
    ~KPriDCC() override;

    bool init(App* in_pApp);
    void setVgwPtr(VgwHandler* in_p) { m_pVgw = in_p; }
    // Also makes call control the stack handler's listener.
    void setTSoftPtr(TSoftHandler* in_p);
    bool start();
    bool stop();
    bool isRunning() const { return m_bRunning.load(); }
    void printStatus();
    // Sees every call offered to the gateway, after its CALL_START has gone
    // out (tests); called with the channel and call locked.
    void setCallStartHook(std::function<void(KpridCall*)> in_hook) { m_callStartHook = std::move(in_hook); }

    // Stack side.
    void OnTSoftError(int in_iCode) override;
    void OnTSoftMessage(Telvaro::ZurediduStackEventHandle& io_event) override;
    void OnFacilityTimeout(uint8_t in_ucSpan, uint8_t in_ucChannel, uint16_t in_usConnId) override;
    void handleIncomingDtmf(int in_iSpan, int in_iChannel, char in_cDigit, bool in_bOff);
    void handleTSoft(Telvaro::ZurediduStackEventHandle& io_event);
    void handleTSoftCallIn(Telvaro::ZurediduStackEventHandle& io_event);
    void handleTSoftFacilityIn(Telvaro::ZurediduStackEventHandle& io_event);
    void handleTSoftAckIn(Telvaro::ZurediduStackEventHandle& io_event);
    void handleTSoftConnCf(Telvaro::ZurediduStackEventHandle& io_event);
    void handleTSoftStatConnRcv(Telvaro::ZurediduStackEventHandle& io_event);
    void handleTSoftConnAckIn(Telvaro::ZurediduStackEventHandle& io_event);
    void handleTSoftStatProgressInd(Telvaro::ZurediduStackEventHandle& io_event);
    void handleTSoftStatLine(Telvaro::ZurediduStackEventHandle& io_event);
    void handleTSoftStatNoChanErr(Telvaro::ZurediduStackEventHandle& io_event);
    void handleTSoftStatSendComplete(Telvaro::ZurediduStackEventHandle& io_event);
    void handleTSoftStatChanOpenCf(Telvaro::ZurediduStackEventHandle& io_event);
    // Stack side, clearing.
    void handleTSoftDiscIn(Telvaro::ZurediduStackEventHandle& io_event);
    void handleTSoftDiscCf(Telvaro::ZurediduStackEventHandle& io_event);
    void handleTSoftDiscRcv(Telvaro::ZurediduStackEventHandle& io_event);
    void handleTSoftDiscSent(Telvaro::ZurediduStackEventHandle& io_event);
    void handleTSoftStatCauseInd(Telvaro::ZurediduStackEventHandle& io_event);

    // Gateway side: ids 80 and 128-134, span/channel/trunk group 1-based.
    void handleVGW(t_tandrel_callstart* in_pRecord);
    void handleVgwCallStart(t_tandrel_callstart* in_pRecord);
    void handleVgwCallProgress(t_tandrel_callstart* in_pRecord);
    void handleVgwCallStartAck(t_tandrel_short* in_pRecord);
    void handleVgwCallStartNack(t_tandrel_short* in_pRecord);
    void handleVgwCallStartNackAck(t_tandrel_short* in_pRecord);
    void handleVgwCallAnswered(t_tandrel_short* in_pRecord);
    void handleVgwCallStopped(t_tandrel_short* in_pRecord);
    void handleVgwCallStoppedAck(t_tandrel_short* in_pRecord);

private:
    // Span and channel (1-based) of a stack event; false outside 1-64/1-31.
    bool spanChan(const Telvaro::ZurediduStackEventHandle& in_event, int& out_iSpan, int& out_iChan);
    BChan* channel(int in_iSpan, int in_iChan) const;
    // The same; when there is no such channel, `in_invalid` writes the
    // caller's own line first.
    template <typename Log> BChan* channel(int in_iSpan, int in_iChan, Log in_invalid) const;
    // The channel of a stack event, or null after the stack events' common
    // "invalid span chan" line.
    BChan* eventChannel(int in_iSpan, int in_iChan) const;
    // The channel of a configured span holding the call with this stack
    // id, returned locked; null when no channel holds it.
    BChan* lockChannelByTSoftID(int in_iSpan, unsigned int in_uiConnId);
    void sendCallStart(KpridCall* in_pCall);
    void addToRejVgwQueue(KpridCall* in_pCall);
    // Refuses a gateway call: CALL_START_NACK, the call queued until the
    // gateway's CALL_START_NACK_ACK.  The call is locked and stays so.
    // False when the record could not be sent: the call is in no queue any
    // more and the caller deletes it once it has unlocked it.
    bool refuseGatewayCall(KpridCall* in_pCall);
    // Gives up one side's hold on the call's channel; frees the channel when
    // the other side holds it no longer.
    void releaseHold(BChan* in_pChan, KpridCall* in_pCall, chanFlag_u in_own, chanFlag_u in_other);
    // Unlocks the call and deletes it when it has no channel any more.
    void unlockCall(KpridCall* in_pCall);
    // Deletes a call that no queue and no channel refers to any more, after
    // any handler still working on it has let it go.
    void deleteCall(KpridCall* in_pCall);
    // DISCONNECT / RELEASE of a call, unless the stack has already confirmed
    // its end: the stack hands a freed connection id to the next call at
    // once, and a late request would clear that call instead.
    void requestDisconnect(KpridCall* in_pCall);
    void requestRelease(KpridCall* in_pCall);
    // The answer the gateway is owed after its own stop or refusal.
    void ackGatewayStop(KpridCall* in_pCall);
    // The stack cleared a call: the gateway hears of it (CALL_STOPPED, a
    // refusal, or the acknowledgement of its own stop). Call locked.
    void reportStackClearing(KpridCall* in_pCall);
    void connected(Telvaro::ZurediduStackEventHandle& io_event, bool in_bReceived);

    std::atomic<bool> m_bRunning;
    std::mutex m_lifecycleMutex;
    App* m_pApp;
    VgwHandler* m_pVgw;
    TSoftHandler* m_pTSoft;
    std::function<void(KpridCall*)> m_callStartHook;
};

#endif
