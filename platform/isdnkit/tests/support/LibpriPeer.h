// libpri as the independent peer of our engines, on End::Peer of a
// FrameLink. libpri runs on its own callbacks (pri_new_cb): its writes go
// into the link, its reads come from it. libpri writes two FCS octets after
// every frame and drops the last two octets of every frame it reads, so the
// callbacks strip them on the way out and add a computed FCS on the way in;
// the link and the capture carry frames without FCS.
//
// libpri has no way to free a controller: a peer that goes away parks its
// controller for the life of the process and never drives it again.
#ifndef ISDNKIT_TEST_LIBPRIPEER_H
#define ISDNKIT_TEST_LIBPRIPEER_H

// libpri.h has no C++ linkage block of its own.
extern "C" {
#include <libpri.h>
}

#include <string>
#include <vector>

#include "FrameLink.h"

namespace isdnkit {
namespace test {

class LibpriPeer : public Pumped {
public:
    struct Event {
        int type;          // PRI_EVENT_*
        std::string name;  // pri_event2str
        int channel;       // restart, ring, hangup...; -1 when none
        q931_call* call;   // ring, answer, hangup...; nullptr when none
        int flexible = 0;  // ring: the channel was only preferred
    };

    // in_iNodeType: PRI_NETWORK or PRI_CPE; in_iSwitchType: PRI_SWITCH_*.
    // libpri starts the data link at once (SABME).
    LibpriPeer(FrameLink& in_link, int in_iNodeType, int in_iSwitchType, int in_iDebug = 0);
    ~LibpriPeer() override;
    LibpriPeer(const LibpriPeer&) = delete;
    LibpriPeer& operator=(const LibpriPeer&) = delete;

    struct pri* ctrl() { return m_pPri; }
    bool up() const { return m_bUp; }  // after PRI_EVENT_DCHAN_UP, until DCHAN_DOWN

    const std::vector<Event>& events() const { return m_vEvents; }
    unsigned count(int in_iType) const;
    const Event* last(int in_iType) const;
    // libpri's own messages and errors (debug output included).
    const std::vector<std::string>& messages() const { return m_vMessages; }
    std::string messageText() const;
    void clearEvents() { m_vEvents.clear(); }
    unsigned framesRead() const { return m_uiRead; }
    unsigned framesWritten() const { return m_uiWritten; }

    int pollFd() const override;
    void readable() override;
    long msToNextTimer() override;
    void runTimers() override;

    // FCS of a frame (CRC-16/X.25 as sent on the wire, low octet first).
    static void appendFcs(Frame& io_frame);

private:
    static int readCb(struct pri* in_pPri, void* out_pBuf, int in_iLength);
    static int writeCb(struct pri* in_pPri, void* in_pBuf, int in_iLength);
    static void messageCb(struct pri* in_pPri, char* in_pText);
    static LibpriPeer* find(struct pri* in_pPri);
    void record(pri_event* in_pEvent);

    FrameLink& m_link;
    struct pri* m_pPri = nullptr;
    bool m_bUp = false;
    std::vector<Event> m_vEvents;
    std::vector<std::string> m_vMessages;
    unsigned m_uiRead = 0;
    unsigned m_uiWritten = 0;
};

} // namespace test
} // namespace isdnkit

#endif // ISDNKIT_TEST_LIBPRIPEER_H
