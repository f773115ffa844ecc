// Test double: a Peer that does nothing but keep count of itself.  It adds
// one to its counter when made and takes one away when deleted, so a
// counter of one peer ends at 0 when the peer was deleted exactly once (1:
// never, -1: twice).  A peer handed to it by connectPeer is deleted at once.
// Count is int, or std::atomic<int> when peers are deleted on other threads.
#ifndef TELVARO_TEST_COUNTEDPEER_H
#define TELVARO_TEST_COUNTEDPEER_H

#include <hostmedia/Peer.h>

namespace Telvaro {
namespace Test {

template <class Count>
class CountedPeer : public Media::Host::Peer {
public:
    explicit CountedPeer(Count& io_alive) : m_alive(io_alive) { ++m_alive; }
    ~CountedPeer() override { --m_alive; }
    bool connectPeer(Peer* in_p, const Media::Host::EndpointProperties&) override {
        delete in_p;
        return true;
    }
    bool disconnectPeer() override { return true; }
    bool connectPeerCompleted(bool, LimitedObjPtr<Media::Host::PeerCommChannelTx>) override { return true; }
    bool disconnectPeerCompleted(bool) override { return true; }
    bool deliverPeerData(int, const Media::Host::PeerData&) override { return true; }

private:
    Count& m_alive;
};

} // namespace Test
} // namespace Telvaro

#endif
