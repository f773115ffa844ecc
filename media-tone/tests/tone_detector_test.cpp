// The tone-detector interface and its call-logging base: the detector's
// call logger follows callStart/callEnd with the texts and levels users of
// the per-call log rely on, and a detector is handled (written to, deleted)
// through any of its interfaces.
#include <telvaro/media/ToneDetector.h>

#include "LogCapture.h"

#include <gtest/gtest.h>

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
    bool writeData(const unsigned char*, unsigned long in_ulLength, unsigned long, const ::Media::Format&) override {
        m_ulBytes += in_ulLength;
        return true;
    }
    bool reset() override { return true; }
    LimitedObjPtr<MediaEndpointProcessor::Observer> addObserver(MediaEndpointProcessor::Observer* in_p) override {
        delete in_p;
        return LimitedObjPtr<MediaEndpointProcessor::Observer>();
    }
    bool startDetection(const char*, const LimitedObjPtr<MediaEndpointProcessor::Observer>&) override { return false; }
    bool stopDetection(const char*, const LimitedObjPtr<MediaEndpointProcessor::Observer>&) override { return false; }
    void removeObserver(const LimitedObjPtr<MediaEndpointProcessor::Observer>&) override {}

    unsigned long m_ulBytes = 0;
};

class ToneDetectorLogging : public ::testing::Test {
protected:
    void TearDown() override { Telvaro::Media::ToneDetectorLogger().setLogLevel(Telvaro::NOT_SET_LOG_LEVEL); }
};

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

// Users hold a detector by whichever interface they need; writing and
// deleting through each must reach the one object (and give its memory
// back to the allocator it came from: AddressSanitizer checks that).
TEST(ToneDetectorInterface, ReachableAndDeletableThroughEachInterface) {
    ::Media::Format format;
    ASSERT_TRUE(format.initFrom(::Media::Format::ePCMU));
    const unsigned char aucAudio[160] = {0xFF};
    {
        std::unique_ptr<Telvaro::MediaSink> p(new CountingDetector);
        EXPECT_TRUE(p->writeData(aucAudio, sizeof(aucAudio), 0, format));
        EXPECT_EQ(160u, dynamic_cast<CountingDetector&>(*p).m_ulBytes);
    }
    { std::unique_ptr<ToneDetector> p(new CountingDetector); }
    { std::unique_ptr<MediaEndpointProcessor::SignalDetector> p(new CountingDetector); }
    {
        std::unique_ptr<Telvaro::CallStartEndObject> p(new CountingDetector);
        p->callStart("call-10");
        p->callEnd();
    }
    { std::unique_ptr<::Media::Signal::MediaSinkDetector> p(new CountingDetector); }
}

} // namespace
