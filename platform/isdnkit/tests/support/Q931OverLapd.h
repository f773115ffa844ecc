#ifndef ISDNKIT_TEST_Q931OVERLAPD_H
#define ISDNKIT_TEST_Q931OVERLAPD_H

#include <cstddef>
#include <cstdint>

#include "../../lapd.h"
#include "../../q931.h"
#include "FrameLink.h"

namespace isdnkit {
namespace test {

// Our Q.931 engine over our LAPD on the End::Local side of a FrameLink:
// LAPD carries Q.931's messages and Q.931 asks LAPD for the data link.  The
// class built on it says what to do with Q.931's events and when to tick.
class Q931OverLapd : public LapdListener, public Q931Lower, public Q931Listener {
public:
    Q931OverLapd(FrameLink& in_link, const Q931Config& in_config)
        : m_link(in_link), m_lapd(in_config.side, *this), m_q931(in_config, *this, *this)
    {
    }
    Q931OverLapd(const Q931OverLapd&) = delete;
    Q931OverLapd& operator=(const Q931OverLapd&) = delete;

    Lapd& lapd() { return m_lapd; }
    Q931& q931() { return m_q931; }
    const Q931& q931() const { return m_q931; }

    // Hands LAPD every frame waiting on our side of the link.
    void receiveFrames()
    {
        Frame frame;
        while (m_link.take(End::Local, frame)) {
            m_lapd.receive(frame.data(), frame.size());
        }
    }
    void tick(unsigned in_uiElapsedMs)
    {
        m_lapd.tick(in_uiElapsedMs);
        m_q931.tick(in_uiElapsedMs);
    }

    void lapdTransmit(const uint8_t* in_p, size_t in_n) override { m_link.send(End::Local, in_p, in_n); }
    void lapdEstablished(bool) override { m_q931.dlEstablished(); }
    void lapdReleased(bool) override { m_q931.dlReleased(); }
    void lapdData(const uint8_t* in_p, size_t in_n) override { m_q931.dlData(in_p, in_n); }
    void dlEstablishRequest() override { m_lapd.establish(); }
    void dlReleaseRequest() override { m_lapd.release(); }
    bool dlDataRequest(const uint8_t* in_p, size_t in_n) override { return m_lapd.sendData(in_p, in_n); }

protected:
    FrameLink& m_link;

private:
    Lapd m_lapd;
    Q931 m_q931;
};

} // namespace test
} // namespace isdnkit

#endif // ISDNKIT_TEST_Q931OVERLAPD_H
