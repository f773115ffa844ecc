// The event bases: a detector event carries media event type 22 with
// direction 3 (it once answered 23) and keeps them through cloning.
#include <media/SignalDetector.h>

#include <gtest/gtest.h>

#include <memory>

namespace {

using Media::Signal::DetectorEventImpl;
using Telvaro::MediaEndpointProcessorEvent;
using Telvaro::MediaEvent;

// The original and its clone are checked alike, so clone must keep the type, direction, source,
// detector event type, signal name and timestamp.
TEST(MediaEventTest, DetectorEventsAreType22WithDirection3AndCloneSo) {
    // As the getters below read them back: detector event type 1, signal "busy", timestamp 40.
    const DetectorEventImpl event(1, "busy", 40);
    std::unique_ptr<Telvaro::Cloneable> pClone(event.clone());
    const auto* pCopy = dynamic_cast<const DetectorEventImpl*>(pClone.get());
    ASSERT_NE(nullptr, pCopy);
    for (const DetectorEventImpl* p : {&event, pCopy}) {
        EXPECT_EQ(22, p->getMediaEventType());
        EXPECT_EQ(MediaEvent::eDIR_BOTH, p->getDirection());
        EXPECT_EQ(3, p->getDirection());
        EXPECT_EQ(MediaEndpointProcessorEvent::eSIGNAL_DETECTOR, p->getSourceObjectType());
        EXPECT_EQ(1, p->getSigDetEvtType());
        EXPECT_STREQ("busy", p->getSignalName());
        EXPECT_EQ(40u, p->getTimestamp());
    }
}

// An endpoint-processor event of another type and direction keeps both,
// in copies too.
class PlayerEvent : public MediaEndpointProcessorEvent {
public:
    // Type 30 and direction out both differ from the detector event's values, so the test shows
    // they come from the constructor arguments.
    PlayerEvent() : MediaEndpointProcessorEvent(30, MediaEvent::eDIR_OUT) {}
    // Every base is default-constructed except MediaEndpointProcessorEvent, which is copied from
    // in_other and so carries over the type and direction.
    PlayerEvent(const PlayerEvent& in_other)
        : Telvaro::Object(), Telvaro::OutputStreamable(), Telvaro::EventIf(), Telvaro::Cloneable(),
          Telvaro::CloneableEvent(), MediaEvent(), MediaEndpointProcessorEvent(in_other) {}
    Telvaro::Cloneable* clone() const override { return new PlayerEvent(*this); }
    int getSourceObjectType() const override { return ePLAYER; }
};

TEST(MediaEventTest, TypeAndDirectionAreThoseGivenAtConstruction) {
    const PlayerEvent event;
    std::unique_ptr<Telvaro::Cloneable> pClone(event.clone());
    // The reference cast throws std::bad_cast if the clone is not a MediaEndpointProcessorEvent,
    // which fails the test.
    const auto& copy = dynamic_cast<const MediaEndpointProcessorEvent&>(*pClone);
    EXPECT_EQ(30, copy.getMediaEventType());
    EXPECT_EQ(MediaEvent::eDIR_OUT, copy.getDirection());
}

} // namespace
