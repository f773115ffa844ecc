// A recording ISDN stack under a stack handler, with a daemon
// configuration parsed from text, and stack events built by hand: the
// ground of the stack handler and call control tests.
#ifndef PRID_TESTS_TSOFTTESTSUPPORT_H
#define PRID_TESTS_TSOFTTESTSUPPORT_H

#include "ConfHandler.h"
#include "TSoftHandler.h"

#include "PridTestSupport.h"

#include <TsLink3Proxy.h>
#include <ZurediduStackEvent.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <deque>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace PridTest {


// Short alias so the stack's parameter types below read as Z::...Parms.
typedef Telvaro::ZurediduStack Z;

// Stands in for the ISDN stack: it keeps every configuration, channel open and request the handler
// makes in public members that the tests read directly, and it hands out events that tests push
// onto its queue.
class FakeStack : public TSoftStack {
public:
    // Interface configurations accepted by configure, in call order; initLink reports failure
    // while this is empty.
    std::vector<TSoftInterfaceConfig> configured;
    // Copy of the group list passed to initLink; bGroupsGiven tells a null pointer apart from an
    // empty list.
    std::vector<std::vector<TSoftInterfaceConfig>> groups;
    bool bGroupsGiven = false;
    std::vector<int> dtmfSpans;
    std::vector<int> dchannelNumbers;
    std::vector<unsigned short> opened;
    std::vector<std::string> requests;
    std::vector<Z::ConnectRequestParms> connects;
    // configure refuses the interface with this number; it starts at 0, so an interface numbered 0
    // is refused unless a test changes it.
    int iRefuseSpan = 0;
    // Connection id written into every connect request, so an outgoing call gets stack id 17
    // unless a test changes it.
    unsigned short usNextConnId = 17;
    // Only openChannel and waitEvent lock this, guarding opened and events; the other vectors are
    // written without it.
    std::mutex mutex;
    std::deque<Telvaro::ZurediduStackEventHandle> events;

    // The refusal check comes first, so a refused interface never appears in configured.
    bool configure(TSoftInterfaceConfig& c) override {
        if (c.m_iInterface == iRefuseSpan) return false;
        configured.push_back(c);
        return true;
    }
    bool initLink(std::vector<std::vector<TSoftInterfaceConfig>>* p) override {
        bGroupsGiven = p != nullptr;
        if (p) groups = *p;
        return !configured.empty();
    }
    void setDefaultDChannelLogger(DChannelLogger) override {}
    void setDefaultDChannelNumber(int i) override { dchannelNumbers.push_back(i); }
    bool start() override { return true; }
    bool stop() override { return true; }
    void waitUntilDone() override {}
    bool openChannel(unsigned short us) override {
        std::lock_guard<std::mutex> l(mutex);
        opened.push_back(us);
        return true;
    }
    bool registerDtmfObserver(int s, Telvaro::KorvaniSpan::DtmfObserver*) override {
        dtmfSpans.push_back(s);
        return true;
    }
    // Takes the oldest queued event under the lock. When the queue is empty it sleeps 5 ms outside
    // the lock and reports no event, whatever timeout it was given, so a polling caller does not
    // spin.
    bool waitEvent(Telvaro::ZurediduStackEventHandle& out, const ACE_Time_Value&) override {
        {
            std::lock_guard<std::mutex> l(mutex);
            if (!events.empty()) {
                out = events.front();
                events.pop_front();
                return true;
            }
        }
        usleep(5000);
        return false;
    }
    template <class P>
    bool record(const char* in_szName, const P& p) {
        char sz[64];
        std::snprintf(sz, sizeof sz, "%s %04x %d", in_szName, p.m_usChanType, p.m_usConnId);
        requests.push_back(sz);
        return p.m_usChanType != 0xFFFF;
    }
    // Sets the id the handler will see for this call and keeps the whole parameter set, so tests
    // can check its channel type and information elements; it adds nothing to requests.
    bool connectRequest(Z::ConnectRequestParms& p) override {
        p.m_usConnId = usNextConnId;
        connects.push_back(p);
        return true;
    }
    bool callProceedingRequest(const Z::CallProceedingRequestParms& p) override { return record("proceeding", p); }
    bool alertingRequest(const Z::AlertingRequestParms& p) override {
        // Alerting adds two lines: the progress indicator's location and description, with "-" for
        // an unset field, then the usual record line, for example "alerting PI -/-" followed by
        // "alerting 0005 33".
        requests.push_back(std::string("alerting PI ") + (p.m_PILocation.isValid() ? std::to_string(p.m_PILocation.value()) : "-") +
                           "/" + (p.m_PIDescription.isValid() ? std::to_string(p.m_PIDescription.value()) : "-"));
        return record("alerting", p);
    }
    bool progressRequest(const Z::ProgressRequestParms& p) override { return record("progress", p); }
    bool connectResponse(const Z::ConnectResponseParms& p) override { return record("connect", p); }
    bool connectAckRequest(const Z::ConnectAckRequestParms& p) override { return record("connectack", p); }
    bool disconnectRequest(const Z::DisconnectRequestParms& p) override {
        // The cause line comes before the usual record line, so tests expect "disconnect cause 16"
        // and then "disconnect 0005 33".
        requests.push_back("disconnect cause " + std::to_string(p.m_ucCause));
        return record("disconnect", p);
    }
    bool releaseRequest(const Z::ReleaseRequestParms& p) override { return record("release", p); }
    bool statusEnquiryRequest(const Z::StatusEnquiryRequestParms& p) override { return record("status", p); }
};

// A configuration parsed from text, a recording stack and a handler over it.
class Handler : public ::testing::Test {
protected:
    // Writes the text to vgw.conf in a new temporary directory and points VGWPRID_ROOT at it; the
    // file name is then given relative to that root. After parsing, it builds a TSoftHandler that
    // owns the FakeStack, while m_pFake keeps a raw pointer for inspection. It must run before
    // app() or callOn.
    void configure(const std::string& in_strConf) {
        char szDir[] = "/tmp/prid-tsoft-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(szDir));
        m_strRoot = szDir;
        setenv("VGWPRID_ROOT", m_strRoot.c_str(), 1);
        // The temporary stream is flushed and closed at the end of this statement, before the file
        // is parsed.
        std::ofstream(m_strRoot + "/vgw.conf") << in_strConf;
        ASSERT_TRUE(m_conf.setConfFilename("/vgw.conf"));
        ASSERT_TRUE(m_conf.parseConfFile());
        m_pFake = new FakeStack();
        m_pHandler.reset(new TSoftHandler(std::unique_ptr<TSoftStack>(m_pFake)));
    }
    void TearDown() override {
        // The handler and the stack it owns go before the directory and the variable they were
        // configured from.
        m_pHandler.reset();
        if (!m_strRoot.empty()) {
            unsetenv("VGWPRID_ROOT");
            system(("rm -rf " + m_strRoot).c_str());
        }
    }
    // The App built by the parsed configuration; it exists only after configure.
    App& app() { return *m_conf.getApp(); }
    // Binds a new call to the given span and channel as both its current and its requested
    // channel, with stack id 9. m_calls owns it until the fixture ends; callOn registers it
    // nowhere.
    KpridCall* callOn(int in_iSpan, int in_iChan) {
        KpridCall* p = new KpridCall();
        p->bChan = app().getSpan(in_iSpan)->getBChan(in_iChan);
        p->reqBChan = p->bChan;
        p->tsoftId = 9;
        m_calls.emplace_back(p);
        return p;
    }

    // Declaration order matters here. The capture installs its sink before m_log starts the
    // logger, and members are destroyed in reverse, so the logger stops before the sink is
    // removed.
    SyslogCapture m_capture;
    ScopedLog m_log;
    std::string m_strRoot;
    ConfHandler m_conf;
    FakeStack* m_pFake = nullptr;
    std::unique_ptr<TSoftHandler> m_pHandler;
    std::vector<std::unique_ptr<KpridCall>> m_calls;
};

// Builds a zeroed stack message carrying the primitive, the connection id (in lci) and the channel
// type. A non-empty block is copied into a buffer from the stack proxy's buffer manager, which
// data, data_len and refnum then refer to; the block must fit in an unsigned short length.
inline l4_ce_l3_msg eventRecord(unsigned char in_ucPrim, unsigned short in_usChanType, unsigned short in_usConnId,
                                const std::vector<unsigned char>& in_block = {}) {
    l4_ce_l3_msg msg;
    std::memset(&msg, 0, sizeof msg);
    msg.primitive = in_ucPrim;
    msg.lci = in_usConnId;
    msg.lci_chantype = in_usChanType;
    if (!in_block.empty()) {
        Telvaro::TsLinkBuffer* pBuffer = Telvaro::TsLink3Proxy::getInstance()->getBufferManager().getBuffer(
            static_cast<unsigned short>(in_block.size()), __FILE__, __LINE__);
        std::memcpy(pBuffer->m_pucBuffer, in_block.data(), in_block.size());
        msg.data = pBuffer->m_pucBuffer;
        msg.data_len = static_cast<unsigned short>(in_block.size());
        msg.refnum = pBuffer->m_usReferenceId;
    }
    return msg;
}

// Wraps a message in an event handle of the kind the stack delivers.
inline Telvaro::ZurediduStackEventHandle makeEvent(const l4_ce_l3_msg& in_msg) {
    return Telvaro::ZurediduStackEventHandle(new Telvaro::ZurediduStackEvent(in_msg));
}

inline Telvaro::ZurediduStackEventHandle callPresented(unsigned char in_ucChan, unsigned short in_usConnId,
                                                       const std::vector<unsigned char>& in_setup, const std::string& in_strCalled) {
    // A zeroed connection-parameter block. The SETUP bytes go at offset 74, with their length in
    // byte 70 (byte 71 stays 0). The called number is a separate field at 74 + 100, whose length,
    // counting its leading octet, goes in byte 13: "4000" gives 5, with the digits at 175 to 178.
    std::vector<unsigned char> block(Telvaro::ZurediduStackEvent::CONN_PARMS_SIZE, 0);
    block[13] = static_cast<unsigned char>(in_strCalled.size() + 1);
    block[14] = 100;  // the field at 74 + 100: its type-and-plan octet, then the digits
    block[74 + 100] = 0xA1;
    std::copy(in_strCalled.begin(), in_strCalled.end(), block.begin() + 75 + 100);
    // The SETUP is copied after the number field, so a SETUP of more than 100 bytes would
    // overwrite the number.
    block[70] = static_cast<unsigned char>(in_setup.size());
    block[71] = 0;
    std::copy(in_setup.begin(), in_setup.end(), block.begin() + 74);
    return makeEvent(eventRecord(56, in_ucChan, in_usConnId, block));
}

} // namespace PridTest

#endif
