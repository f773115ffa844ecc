// The event a tone detector reports: the start (0) or the end (1) of a
// signal, with the signal's name ("busy", "dtmfs", ...), a timestamp given
// by the maker and the detector that raised it.
//
// It is a media-signal detector event: its media bases are built with the
// media event type 22 and the direction 3 (as every tone event; a subclass,
// being most derived, must build MediaEndpointProcessorEvent the same way),
// it is allocated under the account "MediaEndpointProcessorEvent" and its
// source object type is that of signal detectors.  The event owns a copy of
// the name; the detector is referred to, not owned.  clone() gives a copy
// owned by the caller, which stays valid after the original is gone (the
// detector deletes its own event once every observer has had it).
#ifndef TELVARO_MEDIA_TONEDETECTOREVENT_H
#define TELVARO_MEDIA_TONEDETECTOREVENT_H

#include <media/SignalDetector.h>

#include <string>

namespace Telvaro {
namespace Media {

class ToneDetector;

class ToneDetectorEventSimpleImpl : public virtual ::Media::Signal::Detector::Event {
public:
    typedef ::Media::Signal::Detector::Event::SigDetEvtType SigDetEvtType;

    ToneDetectorEventSimpleImpl(SigDetEvtType in_type, const char* in_szSignalName, const unsigned long& in_ulTimestamp,
                                const ToneDetector& in_source);
    ToneDetectorEventSimpleImpl(const ToneDetectorEventSimpleImpl& in_other);
    ToneDetectorEventSimpleImpl& operator=(const ToneDetectorEventSimpleImpl&) = delete;
    ~ToneDetectorEventSimpleImpl() override;

    int getSigDetEvtType() const override { return m_type; }
    const char* getSignalName() const override { return m_strSignalName.c_str(); }
    unsigned long getTimestamp() const override { return m_ulTimestamp; }
    Cloneable* clone() const override;

    // The detector that raised the event.
    const ToneDetector& getSource() const { return m_source; }

private:
    SigDetEvtType m_type;
    std::string m_strSignalName;
    unsigned long m_ulTimestamp;
    const ToneDetector& m_source;
};

} // namespace Media
} // namespace Telvaro

#endif
