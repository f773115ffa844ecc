// The start and end events of tone detectors.
#include <telvaro/media/ToneDetectorEvent.h>

namespace Telvaro {
namespace Media {

// The event kind is fixed as signal detector in both directions. A null signal name becomes an
// empty string, and the timestamp is copied into the event.
ToneDetectorEventSimpleImpl::ToneDetectorEventSimpleImpl(SigDetEvtType in_type, const char* in_szSignalName,
                                                         const unsigned long& in_ulTimestamp,
                                                         const ToneDetector& in_source)
    : MediaEndpointProcessorEvent(MediaEvent::eMEDIA_EVT_SIGNAL_DETECTOR, MediaEvent::eDIR_BOTH), m_type(in_type),
      m_strSignalName(in_szSignalName ? in_szSignalName : ""), m_ulTimestamp(in_ulTimestamp), m_source(in_source) {}

// The virtual bases are default-constructed; the event data is copied from the parent bases and
// this class's fields.
ToneDetectorEventSimpleImpl::ToneDetectorEventSimpleImpl(const ToneDetectorEventSimpleImpl& in_other)
    : Object(), OutputStreamable(), EventIf(), Cloneable(), CloneableEvent(), MediaEvent(),
      MediaEndpointProcessorEvent(in_other), ::Media::Signal::Detector::Event(in_other), m_type(in_other.m_type),
      m_strSignalName(in_other.m_strSignalName), m_ulTimestamp(in_other.m_ulTimestamp),
      m_source(in_other.m_source) {}

ToneDetectorEventSimpleImpl::~ToneDetectorEventSimpleImpl() {}

// Returns a new heap copy built with the copy constructor; the caller owns it.
Cloneable* ToneDetectorEventSimpleImpl::clone() const { return new ToneDetectorEventSimpleImpl(*this); }

} // namespace Media
} // namespace Telvaro
