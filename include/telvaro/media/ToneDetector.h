// The tone detector as its users see it, and the base that gives a tone
// detector its call logger.
//
// ToneDetector is a media sink (the call leg's G.711 audio is written into
// it), a signal detector (observers are added, then subscribed per signal
// id: a detection-rule name of the tone set such as "busy", or "dtmfs") and
// an object told when a call starts and ends.  Users create an observer on
// the heap and hand it to addObserver, which takes ownership and returns the
// observer's key; they keep only the key, subscribe it with startDetection,
// unsubscribe it with stopDetection and call removeObserver with it before
// letting the detector go.  Events reach Observer::onEvent as
// MediaEndpointProcessorEvent references (ToneDetectorEvent.h); an observer
// that keeps one beyond the call clones it.
//
// ToneDetectorWithLoggerImpl holds the detector's CallLogger, over the
// logger "voxmantle.media.tone.detector" (ToneDetectorLogger()), and
// attaches it to a call between callStart and callEnd so that the
// detector's lines also reach the per-call log.  The media-sink and
// signal-detector operations stay abstract.  No locks: a detector is used
// by one thread at a time.
#ifndef TELVARO_MEDIA_TONEDETECTOR_H
#define TELVARO_MEDIA_TONEDETECTOR_H

#include <media/SignalDetector.h>

#include <telvaro/AceCleanup.h>
#include <telvaro/CallLogger.h>
#include <telvaro/NoSizeMemAllocatorT.h>
#include <telvaro/Object.h>
#include <telvaro/ObjectWithLogger.h>

namespace Telvaro {

// An object that follows the calls it serves.
class CallStartEndObject : public virtual Object {
public:
    ~CallStartEndObject() override {}
    virtual void callStart(const char* in_szCallId) = 0;
    virtual void callEnd() = 0;
};

namespace Media {

class ToneDetector : public virtual ::Media::Signal::MediaSinkDetector, public virtual CallStartEndObject {
public:
    ~ToneDetector() override {}

    TELVARO_CLASS_NOSIZE_MEM_ALLOCATOR("ToneDetector")
};

// The logger "voxmantle.media.tone.detector", made on first use (the
// library's static initialisation makes it) and deleted at process exit.
AceCleanupLogger& ToneDetectorLogger();

class ToneDetectorWithLoggerImpl : public virtual ToneDetector, public ObjectWithLogger<CallLogger> {
public:
    ToneDetectorWithLoggerImpl();
    // A copy's logger is in the same call as the source's (CallLogger).
    ToneDetectorWithLoggerImpl(const ToneDetectorWithLoggerImpl& in_other);
    ~ToneDetectorWithLoggerImpl() override;

    bool reset() override = 0;
    LimitedObjPtr<MediaEndpointProcessor::Observer> addObserver(MediaEndpointProcessor::Observer* in_pObserver) override = 0;
    bool startDetection(const char* in_szSignal, const LimitedObjPtr<MediaEndpointProcessor::Observer>& in_key) override = 0;
    bool stopDetection(const char* in_szSignal, const LimitedObjPtr<MediaEndpointProcessor::Observer>& in_key) override = 0;
    void removeObserver(const LimitedObjPtr<MediaEndpointProcessor::Observer>& in_key) override = 0;

    // Attaches the call logger to the call, then caches its effective level.
    void callStart(const char* in_szCallId) override;
    // Detaches it; the cached level stays as it was.
    void callEnd() override;
};

} // namespace Media
} // namespace Telvaro

#endif
