// Call control: between the ISDN stack (TSoftHandler) and the media gateway
// (VgwHandler).  This build holds its lifecycle, the channel and line
// handling that brings the spans into service, and incoming calls up to the
// point where the gateway is told (the gateway link and the rest of the
// call handling come with the gateway transport).
#ifndef PRID_KPRIDCC_H
#define PRID_KPRIDCC_H

#include "App.h"
#include "KPriDThread.h"

#include <atomic>
#include <functional>
#include <mutex>

class TSoftHandler;
class VgwHandler;

class KPriDCC : public TSoftListener {
public:
    KPriDCC();
    ~KPriDCC() override;

    void init(App* in_pApp) { m_pApp = in_pApp; }
    void setVgwPtr(VgwHandler* in_p) { m_pVgw = in_p; }
    void setTSoftPtr(TSoftHandler* in_p) { m_pTSoft = in_p; }
    bool start();
    bool stop();
    bool isRunning() const { return m_bRunning.load(); }
    void printStatus();

    void OnTSoftError(int in_iCode) override;
    void OnTSoftMessage(Telvaro::ZurediduStackEventHandle& io_event) override;
    void OnFacilityTimeout(uint8_t in_ucSpan, uint8_t in_ucChannel, uint16_t in_usConnId) override;
    void handleIncomingDtmf(int in_iSpan, int in_iChannel, char in_cDigit, bool in_bOff);
    void handleVGW(void* in_pRecord);

    // Where a call whose set-up is complete goes (the gateway's CALL_START);
    // the default only logs.  Called with the channel and call locked.
    void setCallStartHook(std::function<void(KpridCall*)> in_hook) { m_callStartHook = std::move(in_hook); }

    void handleTSoftCallIn(Telvaro::ZurediduStackEventHandle& io_event);
    void handleTSoftFacilityIn(Telvaro::ZurediduStackEventHandle& io_event);
    void handleTSoftStatLine(Telvaro::ZurediduStackEventHandle& io_event);
    void handleTSoftStatChanOpenCf(Telvaro::ZurediduStackEventHandle& io_event);

private:
    bool spanChan(const Telvaro::ZurediduStackEventHandle& in_event, int& out_iSpan, int& out_iChan);
    void sendCallStart(KpridCall* in_pCall);

    std::atomic<bool> m_bRunning;
    std::mutex m_lifecycleMutex;
    App* m_pApp;
    VgwHandler* m_pVgw;
    TSoftHandler* m_pTSoft;
    std::function<void(KpridCall*)> m_callStartHook;
};

#endif
