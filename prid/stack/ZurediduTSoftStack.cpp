// The daemon's stack: the ISDN stack facade of libvoxmantle-vgw-pristack,
// and the board manager for the DTMF observers of spans without a
// D-channel.
#include "TSoftStack.h"

#include <memory>

namespace {

typedef Telvaro::ZurediduStack ZS;

// Copies the daemon's interface configuration field by field into the facade's type, which names
// the same settings differently: the primary and backup D-channel flags become the NFAS primary
// and backup flags. Fields not set here keep the facade type's defaults.
ZS::VgwIsdnInterfaceConfig toFacade(const TSoftInterfaceConfig& in_config) {
    ZS::VgwIsdnInterfaceConfig c;
    c.m_iInterfaceId = in_config.m_iInterface;
    c.m_iSignalling = in_config.m_iSignalling;
    c.m_iSwitchVariant = in_config.m_iSwitchVariant;
    c.m_bNoDChannel = in_config.m_bNoDChannel;
    c.m_bNfasPrimary = in_config.m_bPrimaryDChannel;
    c.m_bNfasBackup = in_config.m_bBackupDChannel;
    c.m_iNfasInterfaceId = in_config.m_iNfasInterfaceId;
    c.m_iNfasGroupId = in_config.m_iNfasGroup;
    return c;
}

class ZurediduTSoftStack : public TSoftStack {
public:
    // The facade is created here and owned for the object's whole life, so every forwarding member
    // can use m_pStack without a null check.
    ZurediduTSoftStack() : m_pStack(new ZS()) {}
    // Removes each DTMF observer that registerDtmfObserver recorded, looking its span up again. A
    // span that is no longer found, or whose handle is null, is skipped. The observers are only
    // unregistered here, not deleted.
    ~ZurediduTSoftStack() override {
        for (const auto& r : m_vecDtmf) {
            Telvaro::TSHandle<Telvaro::KorvaniSpan> hSpan;
            if (Telvaro::KorvaniBoardManager::getInstance().getSpan(hSpan, static_cast<unsigned>(r.first)) && !hSpan.isNull())
                hSpan->unregisterDtmfObserver(r.second);
        }
    }

    bool configure(TSoftInterfaceConfig& io_config) override {
        // io_config is only read. The facade works on the copy c, so any change it makes to c
        // never reaches io_config.
        ZS::VgwIsdnInterfaceConfig c = toFacade(io_config);
        return m_pStack->configure(c);
    }
    bool initLink(std::vector<std::vector<TSoftInterfaceConfig>>* in_pGroups) override {
        // A null pointer means no NFAS groups and is passed on as null.
        if (in_pGroups == nullptr) return m_pStack->initLink(nullptr);
        ZS::VgwNfasGroups groups;
        // Each inner vector becomes one NFAS group, and the order is kept. For example, groups of
        // 2 and 1 interfaces become two facade groups of 2 and 1 converted entries. The groups are
        // local, so the pointer passed to the facade is valid only during the call.
        for (const std::vector<TSoftInterfaceConfig>& g : *in_pGroups) {
            ZS::VgwNfasGroup group;
            for (const TSoftInterfaceConfig& c : g) group.push_back(toFacade(c));
            groups.push_back(group);
        }
        return m_pStack->initLink(&groups);
    }
    void setDefaultDChannelLogger(DChannelLogger in_pfn) override { m_pStack->setDefaultDChannelLogger(in_pfn); }
    void setDefaultDChannelNumber(int in_iTimeslot) override { m_pStack->setDefaultDChannelNumber(in_iTimeslot); }
    bool start() override { return m_pStack->start(); }
    bool stop() override { return m_pStack->stop(); }
    void waitUntilDone() override { m_pStack->waitUntilDone(); }
    bool openChannel(unsigned short in_usChanType) override { return m_pStack->openChannel(in_usChanType); }
    // Returns false if the span is not found, its handle is null, or the span refuses the
    // observer. The pair is recorded only on success, so the destructor undoes exactly the
    // registrations that took effect. Registering the same pair twice records it twice.
    bool registerDtmfObserver(int in_iSpan, Telvaro::KorvaniSpan::DtmfObserver* in_pObserver) override {
        Telvaro::TSHandle<Telvaro::KorvaniSpan> hSpan;
        if (!Telvaro::KorvaniBoardManager::getInstance().getSpan(hSpan, static_cast<unsigned>(in_iSpan)) || hSpan.isNull())
            return false;
        if (!hSpan->registerDtmfObserver(in_pObserver)) return false;
        m_vecDtmf.emplace_back(in_iSpan, in_pObserver);
        return true;
    }
    bool waitEvent(Telvaro::ZurediduStackEventHandle& out_hEvent, const ACE_Time_Value& in_timeout) override {
        return m_pStack->waitEvent(out_hEvent, in_timeout);
    }
    // This is the one request whose parameters are passed non-const, so anything the facade writes
    // into io_parms reaches the caller.
    bool connectRequest(Z::ConnectRequestParms& io_parms) override { return m_pStack->connectRequest(io_parms); }
    bool callProceedingRequest(const Z::CallProceedingRequestParms& p) override { return m_pStack->callProceedingRequest(p); }
    bool alertingRequest(const Z::AlertingRequestParms& p) override { return m_pStack->alertingRequest(p); }
    bool progressRequest(const Z::ProgressRequestParms& p) override { return m_pStack->progressRequest(p); }
    bool connectResponse(const Z::ConnectResponseParms& p) override { return m_pStack->connectResponse(p); }
    bool connectAckRequest(const Z::ConnectAckRequestParms& p) override { return m_pStack->connectAckRequest(p); }
    bool disconnectRequest(const Z::DisconnectRequestParms& p) override { return m_pStack->disconnectRequest(p); }
    bool releaseRequest(const Z::ReleaseRequestParms& p) override { return m_pStack->releaseRequest(p); }
    bool statusEnquiryRequest(const Z::StatusEnquiryRequestParms& p) override { return m_pStack->statusEnquiryRequest(p); }

private:
    std::unique_ptr<ZS> m_pStack;
    // Holds the span and observer pairs in registration order, kept only so the destructor can
    // unregister them.
    std::vector<std::pair<int, Telvaro::KorvaniSpan::DtmfObserver*>> m_vecDtmf;
};

} // namespace

// Each call builds a new facade-backed stack owned by the caller.
std::unique_ptr<TSoftStack> createTSoftStack() { return std::unique_ptr<TSoftStack>(new ZurediduTSoftStack()); }
