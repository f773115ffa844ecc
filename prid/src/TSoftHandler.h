// The daemon's adapter to the ISDN stack: configures the stack for the
// configured spans, runs the stack-event listener and the B-channel opener,
// keeps the FACILITY time-outs, and turns call control's wishes into the
// stack's request records.
#ifndef PRID_TSOFTHANDLER_H
#define PRID_TSOFTHANDLER_H

#include "App.h"
#include "KPriDThread.h"
#include "TSoftStack.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

class TSoftHandler : public KPriDThread {
public:
    enum { NUM_DTMF_LISTENERS = 63, LISTEN_WAIT_MS = 50, OPENER_PAUSE_MS = 10 };

    // With the daemon's stack (createTSoftStack()).
    TSoftHandler();
    // With the given stack (tests).
    explicit TSoftHandler(std::unique_ptr<TSoftStack> in_pStack);
    ~TSoftHandler() override;

    bool init(App* in_pApp);
    bool start();
    bool stop();
    bool enable();
    bool disable();
    bool isRunning() const { return m_bRunning.load(); }
    bool isEnabled() const { return m_bEnabled.load(); }
    TSoftStack* getStack() const { return m_pStack.get(); }
    void setTSoftListener(TSoftListener* in_pListener) { m_pListener = in_pListener; }

    void openChannels(unsigned int in_uiTSoftId);
    void tSoftStartFacilityTimeout(unsigned int in_uiMs, KpridCall* in_pCall);
    void processTimeOuts();
    bool getMediaReady(const Telvaro::ZurediduStackEventHandle& in_event);

    static void myLoggerFunc(unsigned short in_usChannelId, bool in_bIncoming, const unsigned char* in_pFrame,
                             int in_iLength);

    unsigned short getChanType(unsigned char in_ucTSoftId, unsigned char in_ucChannel) const;
    unsigned short getTSoftChanType(unsigned char in_ucTSoftId, unsigned char in_ucChannel) const;
    unsigned char getChanNo(unsigned char in_ucTSoftId, unsigned char in_ucStackChannel) const;

    void sendConnectAckRq(KpridCall* in_pCall);
    void sendStatusEnquiry(KpridCall* in_pCall);
    void sendConnectResponse(KpridCall* in_pCall);
    void sendAlertRequest(KpridCall* in_pCall);
    void sendProgressRequest(KpridCall* in_pCall);
    void sendProceedRequest(KpridCall* in_pCall);
    void sendReleaseRequest(KpridCall* in_pCall);
    void sendDisconnectRequest(KpridCall* in_pCall);

    // Information elements (incoming and outgoing calls).
    bool getIeInfo(const Telvaro::ZurediduStackEventHandle& in_event, KpridCall* io_pCall);
    bool getIeInfo(const PSTN::ISDN::Message& in_message, KpridCall* io_pCall);
    // The SETUP of an outgoing call; false when the stack took none (the call
    // then has no stack id).
    bool sendConnectRequest(KpridCall* io_pCall, unsigned int in_uiTSoftId, unsigned int in_uiChannel);
    bool setIeInfo(Telvaro::ZurediduStack::ConnectRequestParms& io_parms, KpridCall* in_pCall);
    bool addNewIeInfo(Telvaro::ZurediduStack::ConnectRequestParms& io_parms, unsigned int in_uiCodeset,
                      unsigned int in_uiIeId, std::vector<unsigned char> in_contents);

    int threadFunction(void* in_pType) override;

    // The NFAS groups handed to initLink by the last init (tests).
    const std::vector<std::vector<TSoftInterfaceConfig>>& getNfasGroups() const { return m_vecNfasGroups; }
    TSoftDtmfListener* getDtmfListener(int in_iSpan);

private:
    struct FacilityTimeout {
        long long llSec;
        long long llUsec;
        uint8_t ucSpan;
        uint8_t ucChannel;
        uint16_t usConnId;
    };

    void listenerThread();
    void openerThread();
    Span* spanOfTSoftId(unsigned char in_ucTSoftId) const;
    // Channel id of the call's B-channel; false (and 0xFFFF) without one.
    bool channelOf(KpridCall* in_pCall, BChan* in_pChan, unsigned short& out_usChanType, int& out_iSpan,
                   int& out_iChan) const;

    std::unique_ptr<TSoftStack> m_pStack;
    std::atomic<bool> m_bRunning;
    std::atomic<bool> m_bEnabled;
    TSoftListener* m_pListener;
    App* m_pApp;
    std::mutex m_mutex;
    KpridQueue* m_pTimeoutQueue;
    TSoftDtmfListener m_aDtmfListeners[NUM_DTMF_LISTENERS];
    std::vector<std::vector<TSoftInterfaceConfig>> m_vecNfasGroups;
};

#endif
