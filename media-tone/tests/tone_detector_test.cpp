// The tone-detector interface and its call-logging base: the detector's
// call logger follows callStart/callEnd with the texts and levels users of
// the per-call log rely on, and a detector is handled (written to, deleted)
// through any of its interfaces.
#include <telvaro/media/ToneDetector.h>

#include "LogCapture.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace {

using Telvaro::LimitedObjPtr;
using Telvaro::MediaEndpointProcessor;
using Telvaro::Media::ToneDetector;
using Telvaro::Media::ToneDetectorWithLoggerImpl;

// The smallest detector: counts the bytes written into it.
class CountingDetector : public ToneDetectorWithLoggerImpl {
public:
    // Ignores the data, offset and format and only adds the length to m_ulBytes, always
    // succeeding, so a test can tell from the byte count which write reached this object.
    bool writeData(const unsigned char*, unsigned long in_ulLength, unsigned long, const ::Media::Format&) override {
        m_ulBytes += in_ulLength;
        return true;
    }
    bool reset() override { return true; }
    // Takes ownership of the observer and deletes it at once, returning a null key, so nothing can
    // ever be subscribed here.
    LimitedObjPtr<MediaEndpointProcessor::Observer> addObserver(MediaEndpointProcessor::Observer* in_p) override {
        delete in_p;
        return LimitedObjPtr<MediaEndpointProcessor::Observer>();
    }
    bool startDetection(const char*, const LimitedObjPtr<MediaEndpointProcessor::Observer>&) override { return false; }
    bool stopDetection(const char*, const LimitedObjPtr<MediaEndpointProcessor::Observer>&) override { return false; }
    void removeObserver(const LimitedObjPtr<MediaEndpointProcessor::Observer>&) override {}

    // Total bytes passed to writeData since construction; reset() leaves it unchanged.
    unsigned long m_ulBytes = 0;
};

// A level set through ToneDetectorLogger() is shared and outlives the test (a detector built
// earlier still picks it up), so TearDown puts it back to NOT_SET for the next test.
class ToneDetectorLogging : public ::testing::Test {
protected:
    void TearDown() override { Telvaro::Media::ToneDetectorLogger().setLogLevel(Telvaro::NOT_SET_LOG_LEVEL); }
};

// callStart copies the shared level at that moment into the call logger, and callEnd keeps it:
// DEBUG is cached for call-7, stays cached after ERROR is set and the call ends, and only call-8
// caches ERROR.
TEST_F(ToneDetectorLogging, CallStartAttachesTheCallAndCachesTheLevelCallEndKeepsIt) {
    Telvaro::Media::ToneDetectorLogger().setLogLevel(Telvaro::DEBUG_LOG_LEVEL);
    CountingDetector detector;
    EXPECT_EQ("voxmantle.media.tone.detector", detector.getLogger().getName());
    EXPECT_FALSE(detector.getLogger().isInCall());

    detector.callStart("call-7");
    EXPECT_TRUE(detector.getLogger().isInCall());
    EXPECT_STREQ("call-7", detector.getLogger().getCallId());
    EXPECT_EQ(Telvaro::DEBUG_LOG_LEVEL, detector.getLogger().getCachedLogLevel());

    Telvaro::Media::ToneDetectorLogger().setLogLevel(Telvaro::ERROR_LOG_LEVEL);
    detector.callEnd();
    EXPECT_FALSE(detector.getLogger().isInCall());
    EXPECT_EQ(Telvaro::DEBUG_LOG_LEVEL, detector.getLogger().getCachedLogLevel());

    detector.callStart("call-8");
    EXPECT_STREQ("call-8", detector.getLogger().getCallId());
    EXPECT_EQ(Telvaro::ERROR_LOG_LEVEL, detector.getLogger().getCachedLogLevel());
    detector.callEnd();
}

// The inner block makes the destructor run before counting, so each of the four scopes must log
// exactly one entering and one exiting line at TRACE.
TEST_F(ToneDetectorLogging, OperationsAreTracedByTheirScopeNames) {
    Telvaro::Test::LogCapture capture;
    Telvaro::Media::ToneDetectorLogger().setLogLevel(Telvaro::TRACE_LOG_LEVEL);
    {
        CountingDetector detector;
        detector.callStart("call-9");
        detector.callEnd();
    }
    const char* const szLogger = "voxmantle.media.tone.detector";
    for (const char* szScope : {"ToneDetectorWithLoggerImpl::ToneDetectorWithLoggerImpl()",
                                "ToneDetectorWithLoggerImpl::callStart", "ToneDetectorWithLoggerImpl::callEnd",
                                "ToneDetectorWithLoggerImpl::~ToneDetectorWithLoggerImpl()"}) {
        EXPECT_EQ(1u, capture.count(szLogger, std::string("entering ") + szScope)) << szScope;
        EXPECT_EQ(1u, capture.count(szLogger, std::string("exiting ") + szScope)) << szScope;
    }
}

// Users hold a detector by whichever interface they need; a call through
// each reaches the one object, and deleting through each runs its whole
// destructor (and gives its memory back to the allocator it came from:
// AddressSanitizer checks that).
class TrackedDetector : public CountingDetector {
public:
    // Holds a reference to the caller's counter, which must outlive the detector; checkThrough's
    // local iDestroyed does.
    explicit TrackedDetector(int& io_iDestroyed) : m_iDestroyed(io_iDestroyed) {}
    ~TrackedDetector() override { ++m_iDestroyed; }
    bool reset() override {
        ++m_iResets;
        return true;
    }
    int m_iResets = 0;

private:
    int& m_iDestroyed;
};

// Owns a fresh TrackedDetector only through Interface, runs in_use on it, checks the effect on the
// concrete object, then deletes it through the interface and expects exactly one destructor run.
template <class Interface>
void checkThrough(const char* in_szInterface, const std::function<void(Interface&)>& in_use,
                  const std::function<bool(const TrackedDetector&)>& in_reached) {
    SCOPED_TRACE(in_szInterface);
    int iDestroyed = 0;
    TrackedDetector* pDetector = new TrackedDetector(iDestroyed);
    std::unique_ptr<Interface> p(pDetector);
    // With several base classes the Interface pointer may hold a different address than pDetector;
    // dynamic_cast must still lead back to the same object.
    EXPECT_EQ(pDetector, dynamic_cast<TrackedDetector*>(p.get()));
    in_use(*p);
    EXPECT_TRUE(in_reached(*pDetector));
    // Deleting through Interface runs the derived destructor only if Interface's destructor is
    // virtual; iDestroyed becoming 1 shows it did.
    p.reset();
    EXPECT_EQ(1, iDestroyed);
}

TEST(ToneDetectorInterface, ReachableAndDeletableThroughEachInterface) {
    ::Media::Format format;
    ASSERT_TRUE(format.initFrom(::Media::Format::ePCMU));
    // Only the first byte is 0xFF and the rest are zero; the contents do not matter, because
    // CountingDetector counts the length alone.
    const unsigned char aucAudio[160] = {0xFF};
    checkThrough<Telvaro::MediaSink>(
        "MediaSink", [&](Telvaro::MediaSink& io) { EXPECT_TRUE(io.writeData(aucAudio, sizeof(aucAudio), 0, format)); },
        [](const TrackedDetector& in) { return in.m_ulBytes == 160u; });
    checkThrough<ToneDetector>(
        "ToneDetector", [&](ToneDetector& io) { EXPECT_TRUE(io.writeData(aucAudio, 80, 0, format)); },
        [](const TrackedDetector& in) { return in.m_ulBytes == 80u; });
    checkThrough<MediaEndpointProcessor::SignalDetector>(
        "SignalDetector", [](MediaEndpointProcessor::SignalDetector& io) { EXPECT_TRUE(io.reset()); },
        [](const TrackedDetector& in) { return in.m_iResets == 1; });
    checkThrough<Telvaro::CallStartEndObject>(
        "CallStartEndObject", [](Telvaro::CallStartEndObject& io) { io.callStart("call-10"); },
        [](const TrackedDetector& in) {
            return in.getLogger().isInCall() && std::string(in.getLogger().getCallId()) == "call-10";
        });
    // One use goes through two operations: reset counts once and the 40-byte write leaves
    // m_ulBytes at 40, since each check starts from a new detector.
    checkThrough<::Media::Signal::MediaSinkDetector>(
        "MediaSinkDetector",
        [&](::Media::Signal::MediaSinkDetector& io) {
            EXPECT_TRUE(io.reset());
            EXPECT_TRUE(io.writeData(aucAudio, 40, 0, format));
        },
        [](const TrackedDetector& in) { return in.m_iResets == 1 && in.m_ulBytes == 40u; });
}

} // namespace
