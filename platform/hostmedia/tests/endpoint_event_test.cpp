// Host endpoint events: printed names, what a copy keeps, and the
// processor events' hand-over of the observer they carry.
#include "CountedPeer.h"

#include <hostmedia/HostMedia.h>

#include <gtest/gtest.h>

#include <memory>
#include <sstream>

using namespace Telvaro;
using namespace Telvaro::Media::Host;

namespace {

// Streams the event through its operator<< so each check compares the whole printed text as one
// string.
std::string printed(const EventIf& in_event) {
    std::ostringstream out;
    out << in_event;
    return out.str();
}

// Subtypes 7 and 23 print by name, while 40 and -1 print as "Unknown EndpointEvent subtype="
// followed by the number, so values on both sides of the named range are covered.
TEST(EndpointEventTest, PrintsTypeAndSubtypeNamesOrTheUnknownNumbers) {
    struct Case {
        int iSubType;
        const char* szText;
    } const aCases[] = {
        {7, "eENDPOINT_REALTIME_EVENT eENDPOINT_RT_STOP_DEVICE"},
        {23, "eENDPOINT_REALTIME_EVENT eENDPOINT_RT_RELEASE_UNINSTALL_PROXY_TX"},
        {40, "eENDPOINT_REALTIME_EVENT Unknown EndpointEvent subtype=40"},
        {-1, "eENDPOINT_REALTIME_EVENT Unknown EndpointEvent subtype=-1"},
    };
    // Each case builds a real-time event from the subtype alone, so the printed type name comes
    // from the event class and not from the case table.
    for (const Case& c : aCases) EXPECT_EQ(c.szText, printed(EndpointRealTimeEvent(c.iSubType)));
    EXPECT_EQ("ePEER_EVENT ePEER_DISCONNECT_PEER direction=0", printed(DisconnectPeerEvt(0)));
}

// A plain int counter is enough here because every peer in these tests is made and deleted on the
// test thread.
typedef Telvaro::Test::CountedPeer<int> CountedPeer;

TEST(EndpointEventTest, CopiesKeepTheirDataAndShareThePeer) {
    int iAlive = 0;
    EndpointProperties properties;
    properties.m_bDrivenByDevice = true;
    // The peer is handed to the event through PeerPtr, which takes iAlive to 1; properties carries
    // a single flag so the copy check below can see whether it was kept.
    auto* pFirst = new ConnectPeerEvt(0, ConnectPeerEvt::PeerPtr(new CountedPeer(iAlive)), properties);
    std::unique_ptr<ConnectPeerEvt> pCopy(dynamic_cast<ConnectPeerEvt*>(pFirst->clone()));
    // The original goes first, so a peer owned by that event alone would be gone before the checks
    // below.
    delete pFirst;
    EXPECT_EQ(1, iAlive);  // the copy keeps the peer
    EXPECT_TRUE(pCopy->getProperties().m_bDrivenByDevice);
    EXPECT_EQ(EndpointEvent::ePEER_CONNECT_PEER, pCopy->getEventSubType());
    pCopy.reset();
    // Zero after the copy goes means the last holder deleted the peer exactly once; -1 would mean
    // that each event deleted it.
    EXPECT_EQ(0, iAlive);

    // An empty subtype list is the edge case: its clone must still come back as a composed event
    // whose list is also empty.
    const ComposedEndpointRealTimeEvent composed(EndpointEvent::eENDPOINT_RT_COMPOSED_EVENT, {});
    std::unique_ptr<Cloneable> pComposed(composed.clone());
    EXPECT_TRUE(dynamic_cast<ComposedEndpointRealTimeEvent&>(*pComposed).getSubTypes().empty());

    const UninstallCompletedEvt uninstall(1, true);
    std::unique_ptr<Cloneable> pUninstall(uninstall.clone());
    auto& copy = dynamic_cast<UninstallCompletedEvt&>(*pUninstall);
    EXPECT_TRUE(copy.getResult());
    EXPECT_EQ(1, copy.getDirection());
    EXPECT_EQ(ePEER_EVENT, copy.getEventType());
    EXPECT_EQ(EndpointEvent::ePEER_UNINSTALL_COMPLETED, copy.getEventSubType());
}

// Counts itself like CountedPeer, so a test can see whether an event deleted the observer it
// carried.
class DeletedObserver : public MediaEndpointProcessor::Observer {
public:
    explicit DeletedObserver(int& io_iAlive) : m_iAlive(io_iAlive) { ++m_iAlive; }
    ~DeletedObserver() override { --m_iAlive; }
    void onEvent(const MediaEndpointProcessorEvent&) override {}

private:
    int& m_iAlive;
};

// One event is dropped without being served and a second has its observer taken, so both ownership
// paths are checked against the same counter.
TEST(ProcessorEventTest, TheObserverIsHandedOverOnceAndACopyOwnsNone) {
    int iAlive = 0;
    {
        ProcessorEvent event(ProcessorEvent::eADD_OBSERVER, new DeletedObserver(iAlive));
        std::unique_ptr<Cloneable> pCopy(event.clone());
        // Only the original event holds the observer; its clone carries none, so taking from the
        // clone returns null.
        EXPECT_EQ(nullptr, dynamic_cast<ProcessorEvent&>(*pCopy).takeObserver());
    }
    EXPECT_EQ(0, iAlive);  // the event that was never served deleted it
    ProcessorEvent event(ProcessorEvent::eADD_OBSERVER, new DeletedObserver(iAlive));
    // takeObserver passes the observer to pTaken, and the second call returning null shows that
    // the event has let go of it and will not delete it again.
    std::unique_ptr<MediaEndpointProcessor::Observer> pTaken(event.takeObserver());
    EXPECT_NE(nullptr, pTaken);
    EXPECT_EQ(nullptr, event.takeObserver());
    pTaken.reset();
    EXPECT_EQ(0, iAlive);
}

// The detector proxy refuses what it cannot send and queues the rest.
class RecordingProxy : public EndpointProcessorProxyNoT {
public:
    explicit RecordingProxy(std::vector<int>& io_vOperations) : m_vOperations(io_vOperations) {}
    // Records the operation and deletes the event in place of the unit that would serve it,
    // returning true so that every call counts as queued.
    bool enqueueToUnit(ProcessorEvent* in_pEvent) override {
        m_vOperations.push_back(in_pEvent->getOperation());
        delete in_pEvent;
        return true;
    }

private:
    std::vector<int>& m_vOperations;
};

TEST(DetectorProxyTest, QueuesEachOperationAndRefusesEmptySignalsAndKeys) {
    std::vector<int> vOperations;
    EndpointProcessorProxyNoT::DetectorProxyImpl detector(new RecordingProxy(vOperations), "VgwSpan[1]:1");
    int iAlive = 0;
    auto key = detector.addObserver(new DeletedObserver(iAlive));
    // Deleting the queued event also deleted the observer inside it, so the key returned above
    // must not be read as owning the observer.
    EXPECT_EQ(0, iAlive);  // the recording proxy deleted the event and the observer with it
    EXPECT_TRUE(detector.startDetection("busy", key));
    // An empty signal name is refused before anything is queued, so it leaves no entry in
    // vOperations.
    EXPECT_FALSE(detector.startDetection("", key));
    // A null observer key is refused in the same way as the empty signal name.
    EXPECT_FALSE(detector.startDetection("busy", LimitedObjPtr<MediaEndpointProcessor::Observer>()));
    EXPECT_TRUE(detector.stopDetection("busy", key));
    detector.removeObserver(key);
    EXPECT_TRUE(detector.reset());
    // Only the accepted calls appear, in the order they were made; neither refused call adds an
    // entry.
    EXPECT_EQ((std::vector<int>{ProcessorEvent::eADD_OBSERVER, ProcessorEvent::eSTART_DETECTION,
                                ProcessorEvent::eSTOP_DETECTION, ProcessorEvent::eREMOVE_OBSERVER,
                                ProcessorEvent::eRESET_DETECTOR}),
              vOperations);
}

} // namespace
