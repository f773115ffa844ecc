// The media library's events and the observer of events.
//
// MediaEvent is what every media event is: cloneable, printable, with a
// media event type.  MediaEventWithDirImpl stores that type next to the
// media direction the event was made with.  MediaEndpointProcessorEvent is
// the base of everything an endpoint processor reports (signal detector
// events, player events); a detector event is built with the media event
// type 22 (eMEDIA_EVT_SIGNAL_DETECTOR) and the direction 3 (eDIR_BOTH),
// which is also what the default constructor gives.  Events are allocated
// through NoSizeMemAllocator under the account "MediaEndpointProcessorEvent".
// An observer that keeps an event beyond its onEvent call clones it, since
// the reporter deletes its own copy afterwards.
#ifndef MEDIA_MEDIAEVENT_H
#define MEDIA_MEDIAEVENT_H

#include <telvaro/EventIf.h>
#include <telvaro/NoSizeMemAllocatorT.h>
#include <telvaro/Object.h>

#include <ostream>

namespace Telvaro {

// An observer of events of type E.
template <class E>
class EventObserver : public virtual Object {
public:
    ~EventObserver() override {}
    virtual void onEvent(const E& in_event) = 0;
};

class MediaEvent : public virtual CloneableEvent {
public:
    // Media direction of an event.
    enum Direction { eDIR_NONE = 0, eDIR_IN = 1, eDIR_OUT = 2, eDIR_BOTH = 3 };
    // The media event type of the events of endpoint processors (signal
    // detectors and players).
    enum { eMEDIA_EVT_SIGNAL_DETECTOR = 22 };

    ~MediaEvent() override {}
    virtual int getMediaEventType() const = 0;
};

// A media event with the type and direction it was built with.
class MediaEventWithDirImpl : public virtual MediaEvent {
public:
    MediaEventWithDirImpl(int in_iMediaEventType, int in_iDirection)
        : m_iMediaEventType(in_iMediaEventType), m_iDirection(in_iDirection) {}
    MediaEventWithDirImpl(const MediaEventWithDirImpl& in_other)
        : Object(), EventIf(), Cloneable(), CloneableEvent(), MediaEvent(),
          m_iMediaEventType(in_other.m_iMediaEventType), m_iDirection(in_other.m_iDirection) {}
    MediaEventWithDirImpl& operator=(const MediaEventWithDirImpl&) = default;
    ~MediaEventWithDirImpl() override {}

    int getMediaEventType() const override { return m_iMediaEventType; }
    int getDirection() const { return m_iDirection; }

private:
    int m_iMediaEventType;
    int m_iDirection;
};

class MediaEndpointProcessorEvent : public MediaEventWithDirImpl {
public:
    // What reported the event (getSourceObjectType).
    enum SourceObjectType { eSIGNAL_DETECTOR = 0, ePLAYER = 1, eENDPOINT = 2 };

    // A signal-detector event: type 22, direction 3.
    MediaEndpointProcessorEvent() : MediaEventWithDirImpl(eMEDIA_EVT_SIGNAL_DETECTOR, eDIR_BOTH) {}
    MediaEndpointProcessorEvent(int in_iMediaEventType, int in_iDirection)
        : MediaEventWithDirImpl(in_iMediaEventType, in_iDirection) {}
    MediaEndpointProcessorEvent(const MediaEndpointProcessorEvent& in_other)
        : Object(), EventIf(), Cloneable(), CloneableEvent(), MediaEvent(), MediaEventWithDirImpl(in_other) {}
    ~MediaEndpointProcessorEvent() override {}

    virtual int getSourceObjectType() const = 0;
    std::ostream& write(std::ostream& out) const override { return out << "MediaEndpointProcessorEvent"; }

    TELVARO_CLASS_NOSIZE_MEM_ALLOCATOR("MediaEndpointProcessorEvent")
};

} // namespace Telvaro

#endif
