// Tone-detector events: what an observer reads from them, alone or through
// a clone that outlives the event it was made from.
#include <telvaro/media/ToneDetector.h>
#include <telvaro/media/ToneDetectorEvent.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using Telvaro::LimitedObjPtr;
using Telvaro::MediaEndpointProcessor;
using Telvaro::MediaEndpointProcessorEvent;
using Telvaro::Media::ToneDetectorEventSimpleImpl;
// Short alias for the base detector event through which observers read type, name and timestamp.
typedef ::Media::Signal::Detector::Event DetectorEvent;

// A tone detector that does nothing except serve as an event's source: it detects nothing, and
// every subscription is refused.
class SilentDetector : public Telvaro::Media::ToneDetectorWithLoggerImpl {
public:
    bool writeData(const unsigned char*, unsigned long, unsigned long, const ::Media::Format&) override { return true; }
    bool reset() override { return true; }
    LimitedObjPtr<MediaEndpointProcessor::Observer> addObserver(MediaEndpointProcessor::Observer* in_p) override {
        // It takes ownership of the observer and keeps no reference to it, so it deletes the
        // observer at once and hands back a null key.
        delete in_p;
        return LimitedObjPtr<MediaEndpointProcessor::Observer>();
    }
    bool startDetection(const char*, const LimitedObjPtr<MediaEndpointProcessor::Observer>&) override { return false; }
    bool stopDetection(const char*, const LimitedObjPtr<MediaEndpointProcessor::Observer>&) override { return false; }
    void removeObserver(const LimitedObjPtr<MediaEndpointProcessor::Observer>&) override {}
};

// What an observer sees of an event handed to onEvent.
void expectEvent(const MediaEndpointProcessorEvent& in_event, int in_iType, const char* in_szName,
                 unsigned long in_ulTimestamp, const Telvaro::Media::ToneDetector& in_source) {
    // The source type, media event type and direction are fixed values that every case expects.
    EXPECT_EQ(MediaEndpointProcessorEvent::eSIGNAL_DETECTOR, in_event.getSourceObjectType());
    EXPECT_EQ(22, in_event.getMediaEventType());
    EXPECT_EQ(3, in_event.getDirection());
    const auto* pDetectorEvent = dynamic_cast<const DetectorEvent*>(&in_event);
    ASSERT_NE(nullptr, pDetectorEvent);
    EXPECT_EQ(in_iType, pDetectorEvent->getSigDetEvtType());
    EXPECT_STREQ(in_szName, pDetectorEvent->getSignalName());
    EXPECT_EQ(in_ulTimestamp, pDetectorEvent->getTimestamp());
    const auto* pToneEvent = dynamic_cast<const ToneDetectorEventSimpleImpl*>(&in_event);
    ASSERT_NE(nullptr, pToneEvent);
    // The source is compared by address, so the event must refer to the very detector it was made
    // with.
    EXPECT_EQ(&in_source, &pToneEvent->getSource());
}

// The cases cover start and end, timestamps of 0 and 4096, and a name long enough to exceed a
// small inline string buffer.
TEST(ToneDetectorEvent, CloneOutlivesItsOriginalWithEveryField) {
    SilentDetector detector;
    struct Case {
        DetectorEvent::SigDetEvtType type;
        const char* szName;
        unsigned long ulTimestamp;
    };
    for (const Case& c : {Case{DetectorEvent::eSIGNAL_START, "busy", 0}, Case{DetectorEvent::eSIGNAL_END, "dtmfs", 0},
                          Case{DetectorEvent::eSIGNAL_END, "a-rule-name-longer-than-any-small-string-buffer", 4096}}) {
        // The maker's name buffer changes after the event is made.
        std::string strName = c.szName;
        std::unique_ptr<MediaEndpointProcessorEvent> pEvent(
            new ToneDetectorEventSimpleImpl(c.type, strName.c_str(), c.ulTimestamp, detector));
        // The caller's buffer is overwritten with 'x' at the same length, so the expectations pass
        // only if the event holds its own copy of the name.
        strName.assign(strName.size(), 'x');
        expectEvent(*pEvent, c.type, c.szName, c.ulTimestamp, detector);

        std::unique_ptr<Telvaro::Cloneable> pClone(pEvent->clone());
        // The original is destroyed before the clone is checked, so the clone cannot depend on it.
        pEvent.reset();
        // clone() returns a Cloneable, so the clone is cast back before its fields are read.
        const auto* pCopy = dynamic_cast<const MediaEndpointProcessorEvent*>(pClone.get());
        ASSERT_NE(nullptr, pCopy);
        expectEvent(*pCopy, c.type, c.szName, c.ulTimestamp, detector);
    }
}

TEST(ToneDetectorEvent, NullNameGivesAnEmptyName) {
    SilentDetector detector;
    // A null name is accepted and read back as an empty string.
    const ToneDetectorEventSimpleImpl event(DetectorEvent::eSIGNAL_START, nullptr, 0, detector);
    EXPECT_STREQ("", event.getSignalName());
}

} // namespace
