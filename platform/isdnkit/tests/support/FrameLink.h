// Test harness of the kit's engines: a D-channel as a socket pair carrying
// one frame per datagram, an endpoint that puts our Q.921 engine on one end,
// and a loop that pumps every participant (sockets, timers) until a
// condition holds or a time-out passes.
//
//     FrameLink link;                          // End::Local <-> End::Peer
//     PcapWriter pcap; pcap.open(path, false); link.setCapture(&pcap);
//     LapdEndpoint us(link, End::Local, isdnkit::Side::User);
//     LibpriPeer peer(link, PRI_NETWORK, PRI_SWITCH_NI2);   // on End::Peer
//     us.start();                               // physical up + establish
//     ASSERT_TRUE(pumpUntil({&us, &peer}, [&] { return us.lapd().established(); }, 3000));
#ifndef ISDNKIT_TEST_FRAMELINK_H
#define ISDNKIT_TEST_FRAMELINK_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "../../lapd.h"

namespace isdnkit {
namespace test {

class PcapWriter;

using Frame = std::vector<uint8_t>;

enum class End { Local = 0, Peer = 1 };

inline End otherEnd(End in_end) { return in_end == End::Local ? End::Peer : End::Local; }

// Frames as hex, "02 01 7f".
std::string hex(const uint8_t* in_p, size_t in_sz);
inline std::string hex(const Frame& in_frame) { return hex(in_frame.data(), in_frame.size()); }

// A D-channel: SOCK_SEQPACKET socket pair, End::Local for our engine,
// End::Peer for the other side. Frames carry address, control and
// information (no flags, no FCS). Every frame delivered is recorded in the
// capture, if there is one; a filter or a cut link drops frames.
class FrameLink {
public:
    // true: drop this frame.
    using Filter = std::function<bool(End in_from, const uint8_t* in_pFrame, size_t in_szLength)>;

    FrameLink();
    ~FrameLink();
    FrameLink(const FrameLink&) = delete;
    FrameLink& operator=(const FrameLink&) = delete;

    int fd(End in_end) const { return m_aFd[static_cast<int>(in_end)]; }
    // Sends one frame from in_from to the other end. False when it was
    // dropped (filter, cut) or could not be written.
    bool send(End in_from, const uint8_t* in_pFrame, size_t in_szLength);
    // Reads one waiting frame at in_at without blocking; false when none.
    bool take(End in_at, Frame& out_frame);

    void setFilter(Filter in_filter) { m_filter = std::move(in_filter); }
    void setCut(bool in_bCut) { m_bCut = in_bCut; }
    bool cut() const { return m_bCut; }
    // in_pCapture records from End::Local's point of view; nullptr: none.
    void setCapture(PcapWriter* in_pCapture) { m_pCapture = in_pCapture; }
    // The Local end is held by another process (it writes its frames to the
    // socket itself): its frames are recorded when End::Peer takes them.
    void setLocalElsewhere(bool in_b) { m_bLocalElsewhere = in_b; }

    unsigned delivered(End in_from) const { return m_auiDelivered[static_cast<int>(in_from)]; }
    unsigned dropped() const { return m_uiDropped; }

private:
    int m_aFd[2] = {-1, -1};
    Filter m_filter;
    bool m_bCut = false;
    PcapWriter* m_pCapture = nullptr;
    bool m_bLocalElsewhere = false;
    unsigned m_auiDelivered[2] = {0, 0};
    unsigned m_uiDropped = 0;
};

// Something the pump loop drives: a socket to read and timers to run.
class Pumped {
public:
    virtual ~Pumped() = default;
    virtual int pollFd() const = 0;          // -1: none
    virtual void readable() = 0;             // pollFd has data
    virtual long msToNextTimer() = 0;        // -1: no timer
    virtual void runTimers() = 0;            // called on every turn
};

// Pumps the participants until in_cond() is true (returns true) or
// in_uiTimeoutMs passes (returns in_cond()).
bool pumpUntil(std::initializer_list<Pumped*> in_participants, const std::function<bool()>& in_cond,
               unsigned in_uiTimeoutMs);
// Pumps for a fixed time.
void pumpFor(std::initializer_list<Pumped*> in_participants, unsigned in_uiMs);
void pumpFor(const std::vector<Pumped*>& in_participants, unsigned in_uiMs);

// Our Q.921 engine on one end of a FrameLink, ticked with real elapsed time
// (10 ms steps), recording what it reported to layer 3.
class LapdEndpoint : public Pumped, public LapdListener {
public:
    LapdEndpoint(FrameLink& in_link, End in_end, Side in_side, LapdConfig in_config = {});

    Lapd& lapd() { return m_lapd; }
    // Physical layer up and DL-ESTABLISH request.
    void start();

    // Layer-3 log: "established confirm", "established indication",
    // "released confirm", "released indication", "error <code> <text>".
    const std::vector<std::string>& log() const { return m_vLog; }
    const std::vector<Frame>& received() const { return m_vReceived; }
    unsigned establishedCount() const { return m_uiEstablished; }
    unsigned releasedCount() const { return m_uiReleased; }
    unsigned errorCount() const { return m_uiErrors; }
    void clearLog();
    // Called with every DL-DATA indication (after it is logged).
    std::function<void(const Frame&)> onData;

    int pollFd() const override { return m_link.fd(m_end); }
    void readable() override;
    long msToNextTimer() override;
    void runTimers() override;

    void lapdTransmit(const uint8_t* in_pFrame, size_t in_szLength) override;
    void lapdEstablished(bool in_bConfirm) override;
    void lapdReleased(bool in_bConfirm) override;
    void lapdData(const uint8_t* in_pData, size_t in_szLength) override;
    void lapdError(char in_cCode, const char* in_pText) override;

private:
    FrameLink& m_link;
    End m_end;
    Lapd m_lapd;
    std::chrono::steady_clock::time_point m_lastTick;
    std::vector<std::string> m_vLog;
    std::vector<Frame> m_vReceived;
    unsigned m_uiEstablished = 0;
    unsigned m_uiReleased = 0;
    unsigned m_uiErrors = 0;
};

} // namespace test
} // namespace isdnkit

#endif // ISDNKIT_TEST_FRAMELINK_H
