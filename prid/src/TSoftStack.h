// What the stack handler needs of the ISDN stack: the facade's
// configuration, start and stop, events, channel opening and the call
// requests.  The daemon's implementation forwards to ZurediduStack
// (ZurediduTSoftStack.cpp); tests put a recording stack in its place.
#ifndef PRID_TSOFTSTACK_H
#define PRID_TSOFTSTACK_H

#include <ZurediduStack.h>
#include <ZurediduStackEvent.h>

#include <ace/Time_Value.h>
#include <korvani/Korvani.h>

#include <memory>
#include <vector>

// One interface as the handler configures it (the facade's
// VgwIsdnInterfaceConfig).
struct TSoftInterfaceConfig {
    int m_iInterface = 0;      // the daemon's span number
    int m_iSignalling = 1;     // 1 user side, else network side
    int m_iSwitchVariant = 5;  // 1 4ESS, 2 5ESS, 3 DMS-100, 4 ETSI NET5, 5 NI-2
    bool m_bNoDChannel = false;
    bool m_bPrimaryDChannel = false;
    bool m_bBackupDChannel = false;
    int m_iNfasInterfaceId = 0;
    int m_iNfasGroup = 0;
};

class TSoftStack {
public:
    typedef void (*DChannelLogger)(unsigned short, bool, const unsigned char*, int);
    typedef Telvaro::ZurediduStack Z;

    virtual ~TSoftStack() {}
    virtual bool configure(TSoftInterfaceConfig& io_config) = 0;
    // in_pGroups null: no NFAS group.
    virtual bool initLink(std::vector<std::vector<TSoftInterfaceConfig>>* in_pGroups) = 0;
    virtual void setDefaultDChannelLogger(DChannelLogger in_pfn) = 0;
    virtual void setDefaultDChannelNumber(int in_iTimeslot) = 0;
    virtual bool start() = 0;
    virtual bool stop() = 0;
    virtual void waitUntilDone() = 0;
    virtual bool openChannel(unsigned short in_usChanType) = 0;
    // Registers a span's DTMF observer with the board span; false when the
    // board has no such span.
    virtual bool registerDtmfObserver(int in_iSpan, Telvaro::KorvaniSpan::DtmfObserver* in_pObserver) = 0;
    virtual bool waitEvent(Telvaro::ZurediduStackEventHandle& out_hEvent, const ACE_Time_Value& in_timeout) = 0;

    virtual bool connectRequest(Z::ConnectRequestParms& io_parms) = 0;
    virtual bool callProceedingRequest(const Z::CallProceedingRequestParms& in_parms) = 0;
    virtual bool alertingRequest(const Z::AlertingRequestParms& in_parms) = 0;
    virtual bool progressRequest(const Z::ProgressRequestParms& in_parms) = 0;
    virtual bool connectResponse(const Z::ConnectResponseParms& in_parms) = 0;
    virtual bool connectAckRequest(const Z::ConnectAckRequestParms& in_parms) = 0;
    virtual bool disconnectRequest(const Z::DisconnectRequestParms& in_parms) = 0;
    virtual bool releaseRequest(const Z::ReleaseRequestParms& in_parms) = 0;
    virtual bool statusEnquiryRequest(const Z::StatusEnquiryRequestParms& in_parms) = 0;
};

// The daemon's stack (the facade, or, in a build without it, a stack that
// refuses to configure).
std::unique_ptr<TSoftStack> createTSoftStack();

#endif
