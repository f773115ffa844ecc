// The daemon's receive path for gateway records: the first input byte
// picks the socket (odd: priority), the rest is one SCTP message as it
// arrived.  Every record the transport delivers must name a trunk group,
// span and channel inside the daemon's tables where its id uses them; a
// delivered CALL_START is read into a call record unless it is handed on
// only to be refused.
#include "FuzzSupport.h"

#include <App.h>
#include <TandrelHandler.h>
#include <VgwHandler.h>

#include <arpa/inet.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

class CheckingListener : public TandrelListener {
public:
    void OnTandrelError(int in_iCode) override {
        if (in_iCode < 1 || in_iCode > 5) FuzzSupport::invariantBroken();
    }
    void OnTandrelMessage(t_tandrel_callstart* r) override {
        switch (r->event_id) {
        case TANDREL_SYSTEM_RESTART:
            return;
        case TANDREL_CALL_START: {
            // A CALL_START naming no group of the table, or whose custom
            // data did not arrive whole, is handed on only to be refused
            // (call control looks the group up with a range check and reads
            // nothing else of it).
            if (r->custom_length == TANDREL_CUSTOM_UNREADABLE) return;
            if (r->custom_length > TANDREL_CUSTOM_MAX) FuzzSupport::invariantBroken();
            if (r->trunk_group < 1 || r->trunk_group > App::MAX_GROUPS) return;
            KpridCall call;
            m_vgw.getIeInfo(r, &call);
            if (call.getCalledNumberCnt() > KpridCall::MAX_DIGITS || call.getCallingNameCnt() > KpridCall::MAX_DIGITS)
                FuzzSupport::invariantBroken();
            return;
        }
        case TANDREL_SYSTEM_RESTART_ACK:
            return;
        case TANDREL_CALL_START_NACK:
        case TANDREL_CALL_START_NACK_ACK:
        case TANDREL_CALL_STOPPED:
            // Named by setup id: call control checks the channel itself.
            if (r->setup_id != 0) return;
            break;
        default:
            break;
        }
        if (r->span < 1 || r->span > App::MAX_SPANS || r->channel < 1 || r->channel > Span::MAX_CHAN)
            FuzzSupport::invariantBroken();
    }

private:
    VgwHandler m_vgw;
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    log4cplus::Logger::getRoot().setLogLevel(log4cplus::OFF_LOG_LEVEL);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* in_pData, size_t in_szSize) {
    static TandrelHandler* s_pHandler = [] {
        TandrelHandler* p = new TandrelHandler();
        p->setRemoteAddr("127.0.0.65", 53000, false);
        p->setRemoteAddr("127.0.0.65", 53001, true);
        static CheckingListener s_listener;
        p->SetTandrelListener(&s_listener);
        return p;
    }();
    if (in_szSize == 0) return 0;
    const bool bPriority = (in_pData[0] & 1) != 0;
    const size_t szLength = in_szSize - 1;
    // The receive buffer: the largest record, zero-filled; a longer message
    // keeps its first 1074 bytes and its whole length.
    std::vector<uint8_t> buffer(TANDREL_MAX_LEN, 0);
    std::memcpy(buffer.data(), in_pData + 1, szLength < buffer.size() ? szLength : buffer.size());
    s_pHandler->processReceived(buffer.data(), szLength, s_pHandler->remoteAddress(bPriority), bPriority);
    return 0;
}
