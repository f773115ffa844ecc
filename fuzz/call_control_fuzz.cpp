// Call control under any order of gateway records and stack events: the
// input is a sequence of steps, each a kind byte and a few argument bytes
// (ids, spans, channels and stack ids drawn from small ranges so that steps
// meet the same calls).  Afterwards every channel's call must point back at
// that channel and no call may sit on two channels; the sanitizers catch a
// call used after its deletion or deleted twice.
#include "FuzzSupport.h"

#include <ConfHandler.h>
#include <KPriDCC.h>
#include <TSoftHandler.h>
#include <TSoftStack.h>
#include <VgwHandler.h>
#include <ZurediduStackEvent.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>

namespace {

// Stack message and parameter types below are named through this short alias.
typedef Telvaro::ZurediduStack Z;

// A stack that takes every request; SETUPs get stack ids 1-15 in turn.
class AcceptingStack : public TSoftStack {
public:
    bool configure(TSoftInterfaceConfig&) override { return true; }
    bool initLink(std::vector<std::vector<TSoftInterfaceConfig>>*) override { return true; }
    void setDefaultDChannelLogger(DChannelLogger) override {}
    void setDefaultDChannelNumber(int) override {}
    bool start() override { return true; }
    bool stop() override { return true; }
    void waitUntilDone() override {}
    bool openChannel(unsigned short) override { return true; }
    bool registerDtmfObserver(int, Telvaro::KorvaniSpan::DtmfObserver*) override { return true; }
    // No event ever arrives from the stack itself: every event this target feeds in is built by
    // the step loop and handed to OnTSoftMessage directly.
    bool waitEvent(Telvaro::ZurediduStackEventHandle&, const ACE_Time_Value&) override { return false; }
    // Stack ids cycle through 1 to 15: the first request gets 1, the fifteenth 15 and the
    // sixteenth (m_usNext 15, 15 % 15 = 0) gets 1 again.
    bool connectRequest(Z::ConnectRequestParms& p) override {
        p.m_usConnId = static_cast<unsigned short>(1 + (m_usNext++ % 15));
        return true;
    }
    bool callProceedingRequest(const Z::CallProceedingRequestParms&) override { return true; }
    bool alertingRequest(const Z::AlertingRequestParms&) override { return true; }
    bool progressRequest(const Z::ProgressRequestParms&) override { return true; }
    bool connectResponse(const Z::ConnectResponseParms&) override { return true; }
    bool connectAckRequest(const Z::ConnectAckRequestParms&) override { return true; }
    bool disconnectRequest(const Z::DisconnectRequestParms&) override { return true; }
    bool releaseRequest(const Z::ReleaseRequestParms&) override { return true; }
    bool statusEnquiryRequest(const Z::StatusEnquiryRequestParms&) override { return true; }

private:
    unsigned short m_usNext = 0;
};

// Each table is indexed by an input byte modulo its size, so every byte value selects some entry
// and steps stay within values the code meets.
const uint32_t kRecordIds[] = {TANDREL_CALL_PROGRESS,       TANDREL_CALL_START,    TANDREL_CALL_START_ACK,
                               TANDREL_CALL_START_NACK,     TANDREL_CALL_START_NACK_ACK, TANDREL_CALL_ANSWERED,
                               TANDREL_CALL_STOPPED,        TANDREL_CALL_STOPPED_ACK, 137};
// Primitive 7 is left out here because the status-indication step always sends it.
const unsigned char kPrimitives[] = {0, 1, 2, 3, 10, 50, 53, 54, 55, 56, 64, 66, 112, 99};
const unsigned char kStatuses[] = {3, 4, 5, 8, 10, 11, 13, 16, 26, 27, 33, 34, 61, 69, 99};
const unsigned char kCauses[] = {16, 17, 21, 27, 31, 34, 41, 0, 127};

// Input bytes are consumed in order; once they run out, next() yields 0, so a step cut short still
// completes with zero arguments and more() then ends the loop.
class Input {
public:
    Input(const uint8_t* in_p, size_t in_n) : m_p(in_p), m_n(in_n) {}
    bool more() const { return m_i < m_n; }
    uint8_t next() { return m_i < m_n ? m_p[m_i++] : 0; }
    template <class T, size_t N>
    T pick(const T (&in_a)[N]) {
        // For example, byte 20 with kCauses (9 entries) gives index 20 % 9 = 2, that is cause 21.
        return in_a[next() % N];
    }

private:
    const uint8_t* m_p;
    size_t m_n;
    size_t m_i = 0;
};

Telvaro::ZurediduStackEventHandle event(unsigned char in_ucPrim, unsigned char in_ucInterface, unsigned char in_ucChan,
                                        unsigned short in_usConnId, unsigned char in_ucCause0, unsigned char in_ucCause1) {
    l4_ce_l3_msg m;
    std::memset(&m, 0, sizeof m);
    m.primitive = in_ucPrim;
    m.lci = in_usConnId;
    // The interface goes in the high byte and the channel in the low byte: interface 1, channel 5
    // gives 0x0105.
    m.lci_chantype = static_cast<unsigned short>(in_ucInterface << 8 | in_ucChan);
    m.cause[0] = in_ucCause0;
    m.cause[1] = in_ucCause1;
    return Telvaro::ZurediduStackEventHandle(new Telvaro::ZurediduStackEvent(m));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FuzzSupport::quietAndStrict();
    // Anything the code under test prints to standard output is discarded.
    std::freopen("/dev/null", "w", stdout);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* in_pData, size_t in_szSize) {
    static const char kConf[] = "group=1\nspans=1\ngroup=2\nswitchtype=euroisdn\nspans=2\n";
    ConfHandler conf;
    // The length excludes the trailing NUL, so the parser sees only the configuration text.
    FILE* f = fmemopen(const_cast<char*>(kConf), sizeof kConf - 1, "r");
    // Parsing this fixed text must succeed; a failure means the setup, not the input, is broken.
    if (f == nullptr || !conf.parseConfStream(f)) FuzzSupport::invariantBroken();
    std::fclose(f);
    App& app = *conf.getApp();
    // Lists are built for every group number 1 to 63, not only the two configured ones.
    for (int g = 1; g <= 63; ++g) app.getGroup(g)->buildList();

    TSoftHandler tsoft{std::unique_ptr<TSoftStack>(new AcceptingStack())};
    if (!tsoft.init(&app)) FuzzSupport::invariantBroken();
    VgwHandler vgw;
    vgw.setAppPtr(&app);
    vgw.setRecordSink([](const uint8_t*, size_t) { return true; });
    {
        KPriDCC cc;
        cc.init(&app);
        cc.setTSoftPtr(&tsoft);
        cc.setVgwPtr(&vgw);
        tsoft.enable();
        cc.start();
        // Both spans are marked line-up and protocol-up and each configured B channel is opened,
        // so that steps can actually place calls.
        for (int s = 1; s <= 2; ++s) {
            Span* pSpan = app.getSpan(s);
            pSpan->setStatusBit(spanStatusLineUp);
            pSpan->setStatusBit(spanStatusProtocolUp);
            for (int c = 1; c <= 31; ++c)
                if (pSpan->getBChan(c)->isConfigured()) pSpan->getBChan(c)->setFlag(chanFlagOpen);
        }

        Input in(in_pData, in_szSize);
        while (in.more()) {
            const uint8_t ucKind = in.next();
            // The kind byte modulo 5 picks the step: for example, 7 gives 2, a status indication.
            switch (ucKind % 5) {
            case 0: {  // a gateway record
                t_tandrel_callstart r;
                std::memset(&r, 0, sizeof r);
                r.version = TANDREL_VERSION;
                r.event_id = in.pick(kRecordIds);
                // Spans 0 to 3 and channels 0 to 32 include values outside the two configured
                // spans and channels 1 to 31.
                r.span = static_cast<uint8_t>(in.next() % 4);
                r.channel = static_cast<uint8_t>(in.next() % 33);
                r.setup_id = static_cast<uint16_t>(in.next() % 8);
                r.trunk_group = in.next() % 4;
                r.flags = in.next() % 4;
                r.hunt_method = static_cast<uint8_t>(in.next() % 5);
                // The cause is written through the short-record view of the same record memory.
                reinterpret_cast<t_tandrel_short&>(r).cause = in.pick(kCauses);
                // Only start and progress records take called digits and a layer-1 protocol, so
                // only these steps consume those extra bytes.
                if (r.event_id == TANDREL_CALL_START || r.event_id == TANDREL_CALL_PROGRESS) {
                    r.called.count = static_cast<uint8_t>(in.next() % 40);
                    for (int i = 0; i < 4; ++i) r.called.digits[i] = static_cast<char>(in.next());
                    r.l1_protocol = static_cast<uint8_t>(in.next() % 4);
                }
                cc.handleVGW(&r);
                break;
            }
            case 1:    // a call primitive
            case 2: {  // a status indication
                // A status indication always carries primitive 7 and draws its first cause byte
                // from kStatuses instead of kCauses.
                const unsigned char ucPrim = (ucKind % 5) == 1 ? in.pick(kPrimitives) : 7;
                const unsigned char ucInterface = static_cast<unsigned char>(in.next() % 3);
                const unsigned char ucChan = static_cast<unsigned char>(in.next() % 33);
                // Connection ids 0 to 15 cover the stack ids 1 to 15 that connect requests hand
                // out, plus 0.
                const unsigned short usConnId = static_cast<unsigned short>(in.next() % 16);
                const unsigned char ucFirst = ucPrim == 7 ? in.pick(kStatuses) : in.pick(kCauses);
                const unsigned char ucSecond = in.pick(kCauses);
                Telvaro::ZurediduStackEventHandle e = event(ucPrim, ucInterface, ucChan, usConnId, ucFirst, ucSecond);
                cc.OnTSoftMessage(e);
                break;
            }
            case 3: {  // the caller-name wait ends
                const uint8_t ucSpan = static_cast<uint8_t>(in.next() % 3);
                const uint8_t ucChan = static_cast<uint8_t>(in.next() % 33);
                cc.OnFacilityTimeout(ucSpan, ucChan, static_cast<uint16_t>(in.next() % 16));
                break;
            }
            default:  // a digit, or call control stopped and started again
                // The low bit of the next byte chooses between an incoming digit and a
                // stop-and-restart of call control.
                if (in.next() & 1) {
                    const int iSpan = in.next() % 3;
                    cc.handleIncomingDtmf(iSpan, in.next() % 33, '5', false);
                } else {
                    // A restart in the middle of the sequence tests that calls still in progress
                    // are handled across stop and start.
                    cc.stop();
                    cc.start();
                }
                break;
            }
        }

        // A call found on two channels is inserted twice, and the second insert reports false.
        std::set<KpridCall*> seen;
        for (int s = 1; s <= 2; ++s)
            for (int c = 1; c <= 31; ++c) {
                BChan* pChan = app.getSpan(s)->getBChan(c);
                KpridCall* pCall = pChan->getCall();
                if (pCall == nullptr) continue;
                if (pCall->bChan != pChan || !seen.insert(pCall).second) FuzzSupport::invariantBroken();
            }
        // Call control is stopped before it goes out of scope.
        cc.stop();
    }
    return 0;
}
