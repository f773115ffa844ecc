// Peers of the host-media framework: the endpoint properties exchanged when
// two endpoints connect, the peer data one endpoint sends another, the
// channel an endpoint sends to its peer through, and the peer interface
// (a peer proxy to an endpoint).
#ifndef HOSTMEDIA_PEER_H
#define HOSTMEDIA_PEER_H

#include <media/MediaEngineImpl.h>

#include <telvaro/LimitedObjPtr.h>
#include <telvaro/Object.h>

#include <string>

namespace Telvaro {
namespace Media {
namespace Host {

// What an endpoint tells its peer about itself.
struct EndpointProperties {
    // The endpoint's audio is driven by a real-time device (board
    // endpoints); the endpoint needs its peer to buffer for jitter.
    bool m_bDrivenByDevice = false;
    bool m_bNeedsJitterBuffer = false;
};

// The peer data endpoints of this framework take: an opaque payload.
class PeerData : public MediaPeerData {
public:
    PeerData() {}
    explicit PeerData(const std::string& in_strPayload) : m_strPayload(in_strPayload) {}
    PeerData(const PeerData& in_other) : Object(), Cloneable(), MediaPeerData(), m_strPayload(in_other.m_strPayload) {}
    ~PeerData() override {}
    Cloneable* clone() const override { return new PeerData(*this); }
    const std::string& getPayload() const { return m_strPayload; }
    void setPayload(const std::string& in_str) { m_strPayload = in_str; }

private:
    std::string m_strPayload;
};

// The sending side of a peer connection (an endpoint on the engine task).
class PeerCommChannelTx : public virtual Object {
public:
    ~PeerCommChannelTx() override {}
};

class Peer : public virtual Object {
public:
    ~Peer() override {}
    // in_pNewInitatorTxPeerProxy is handed over (the caller keeps no reference).
    virtual bool connectPeer(Peer* in_pNewInitatorTxPeerProxy, const EndpointProperties& in_properties) = 0;
    virtual bool disconnectPeer() = 0;
    virtual bool connectPeerCompleted(bool in_bResult, LimitedObjPtr<PeerCommChannelTx> in_channel) = 0;
    virtual bool disconnectPeerCompleted(bool in_bResult) = 0;
    // Hands peer data to the endpoint behind the proxy (queued like the
    // other operations).
    virtual bool deliverPeerData(int in_iDirection, const PeerData& in_data) = 0;
};

} // namespace Host
} // namespace Media
} // namespace Telvaro

#endif
