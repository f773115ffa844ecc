// The call-logging base of the tone detectors.
#include <telvaro/media/ToneDetector.h>

#include <telvaro/Logger.h>

namespace Telvaro {
namespace Media {

// Returns one process-wide logger. It is created on the first call through a function-local
// static, so initialisation happens once and is thread-safe.
AceCleanupLogger& ToneDetectorLogger() {
    static AceCleanupLogger* const s_pLogger = new AceCleanupLogger("voxmantle.media.tone.detector");
    return *s_pLogger;
}

namespace {
// The logger exists once the library is loaded.
[[maybe_unused]] AceCleanupLogger& s_toneDetectorLogger = ToneDetectorLogger();
} // namespace

// Each detector gets its own CallLogger, named after the shared logger, so call-scoped state set
// by callStart stays with this detector.
ToneDetectorWithLoggerImpl::ToneDetectorWithLoggerImpl()
    : ObjectWithLogger<CallLogger>(CallLogger(ToneDetectorLogger().getName())) {
    TELVARO_TRACE_SCOPE(getLogger(), "ToneDetectorWithLoggerImpl::ToneDetectorWithLoggerImpl()");
}

// Copies the ToneDetector base and the call logger, and default-constructs the Object base.
ToneDetectorWithLoggerImpl::ToneDetectorWithLoggerImpl(const ToneDetectorWithLoggerImpl& in_other)
    : Object(), ToneDetector(in_other), ObjectWithLogger<CallLogger>(in_other) {}

ToneDetectorWithLoggerImpl::~ToneDetectorWithLoggerImpl() {
    TELVARO_TRACE_SCOPE(getLogger(), "ToneDetectorWithLoggerImpl::~ToneDetectorWithLoggerImpl()");
}

void ToneDetectorWithLoggerImpl::callStart(const char* in_szCallId) {
    TELVARO_TRACE_SCOPE(getLogger(), "ToneDetectorWithLoggerImpl::callStart");
    // The cached log level is refreshed only after the call id is attached, so later level checks
    // see the state in force for this call.
    getLogger().callStart(in_szCallId);
    getLogger().refreshCachedLogLevel();
}

// Only forwards the end of the call; the cached level is not refreshed here.
void ToneDetectorWithLoggerImpl::callEnd() {
    TELVARO_TRACE_SCOPE(getLogger(), "ToneDetectorWithLoggerImpl::callEnd");
    getLogger().callEnd();
}

} // namespace Media
} // namespace Telvaro
