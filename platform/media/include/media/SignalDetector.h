// The media-signal library's detector interface and its events.
//
// Media::Signal::Detector is a signal detector whose events are
// Media::Signal::Detector::Event: the start (0) or end (1) of a named
// signal, with a timestamp in milliseconds; their source object type is 0
// (eSIGNAL_DETECTOR), their media event type 22 and direction 3.
// DetectorEventImpl is a plain event of that kind.  MediaSinkDetector is a
// detector that is also a media sink: the audio it examines is written into
// it (the tone detector).
#ifndef MEDIA_SIGNALDETECTOR_H
#define MEDIA_SIGNALDETECTOR_H

#include <media/MediaEndpointProcessor.h>
#include <media/MediaSink.h>

#include <string>

namespace Media {
namespace Signal {

class Detector : public virtual Telvaro::MediaEndpointProcessor::SignalDetector {
public:
    class Event : public virtual Telvaro::MediaEndpointProcessorEvent {
    public:
        enum SigDetEvtType { eSIGNAL_START = 0, eSIGNAL_END = 1 };
        ~Event() override {}
        std::ostream& write(std::ostream& out) const override;
        virtual int getSigDetEvtType() const = 0;
        virtual const char* getSignalName() const = 0;
        virtual unsigned long getTimestamp() const = 0;
        int getSourceObjectType() const override { return eSIGNAL_DETECTOR; }
    };
    ~Detector() override {}
};

class MediaSinkDetector : public Detector, public virtual Telvaro::MediaSink {
public:
    ~MediaSinkDetector() override {}
};

class DetectorEventImpl : public virtual Detector::Event {
public:
    DetectorEventImpl(int in_iType, const char* in_szSignal, unsigned long in_ulTimestamp)
        : m_iType(in_iType), m_strSignal(in_szSignal ? in_szSignal : ""), m_ulTimestamp(in_ulTimestamp) {}
    DetectorEventImpl(const DetectorEventImpl& in_other)
        : Telvaro::Object(), Telvaro::OutputStreamable(), Telvaro::EventIf(), Telvaro::Cloneable(),
          Telvaro::CloneableEvent(), Telvaro::MediaEvent(), Telvaro::MediaEndpointProcessorEvent(in_other),
          Detector::Event(), m_iType(in_other.m_iType),
          m_strSignal(in_other.m_strSignal), m_ulTimestamp(in_other.m_ulTimestamp) {}
    Telvaro::Cloneable* clone() const override { return new DetectorEventImpl(*this); }
    int getSigDetEvtType() const override { return m_iType; }
    const char* getSignalName() const override { return m_strSignal.c_str(); }
    unsigned long getTimestamp() const override { return m_ulTimestamp; }

private:
    int m_iType;
    std::string m_strSignal;
    unsigned long m_ulTimestamp;
};

} // namespace Signal
} // namespace Media

#endif
