// The daemon's stack in a build without the ISDN stack facade: every
// configuration is refused, so the daemon's start-up stops at the stack
// with its usual messages.
#include "TSoftStack.h"

#include "LogHandler.h"

namespace {

// Refuses every operation: each bool member returns false except stop, and each void member does
// nothing, so no call ever reaches a real stack.
class NoTSoftStack : public TSoftStack {
public:
    // The only member with a side effect: it logs an error on each call when pLog is set, then
    // returns false. The configuration is never read.
    bool configure(TSoftInterfaceConfig&) override {
        if (pLog) pLog->printL(logTypeError, 0, "ISDN stack facade not built\n");
        return false;
    }
    bool initLink(std::vector<std::vector<TSoftInterfaceConfig>>*) override { return false; }
    void setDefaultDChannelLogger(DChannelLogger) override {}
    void setDefaultDChannelNumber(int) override {}
    // Start-up fails here even if some caller ignored configure's false result.
    bool start() override { return false; }
    // Returns true because start never succeeds, so a shutdown has nothing to stop and its path
    // runs normally.
    bool stop() override { return true; }
    void waitUntilDone() override {}
    bool openChannel(unsigned short) override { return false; }
    bool registerDtmfObserver(int, Telvaro::KorvaniSpan::DtmfObserver*) override { return false; }
    bool waitEvent(Telvaro::ZurediduStackEventHandle&, const ACE_Time_Value&) override { return false; }
    bool connectRequest(Z::ConnectRequestParms&) override { return false; }
    bool callProceedingRequest(const Z::CallProceedingRequestParms&) override { return false; }
    bool alertingRequest(const Z::AlertingRequestParms&) override { return false; }
    bool progressRequest(const Z::ProgressRequestParms&) override { return false; }
    bool connectResponse(const Z::ConnectResponseParms&) override { return false; }
    bool connectAckRequest(const Z::ConnectAckRequestParms&) override { return false; }
    bool disconnectRequest(const Z::DisconnectRequestParms&) override { return false; }
    bool releaseRequest(const Z::ReleaseRequestParms&) override { return false; }
    bool statusEnquiryRequest(const Z::StatusEnquiryRequestParms&) override { return false; }
};

} // namespace

// Every caller gets a new refusing stack and owns it through the unique_ptr.
std::unique_ptr<TSoftStack> createTSoftStack() { return std::unique_ptr<TSoftStack>(new NoTSoftStack()); }
