// The media library's events and the observer of events.
//
// MediaEndpointProcessorEvent is the base of everything an endpoint
// processor reports (signal detector events, player events).  Events are
// cloneable and printable; an observer that keeps one beyond its onEvent
// call clones it, since the reporter deletes its own copy afterwards.
#ifndef MEDIA_MEDIAEVENT_H
#define MEDIA_MEDIAEVENT_H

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

class MediaEndpointProcessorEvent : public virtual Cloneable, public virtual OutputStreamable {
public:
    // What reported the event (getSourceObjectType).
    enum SourceObjectType { eSIGNAL_DETECTOR = 0, ePLAYER = 1, eENDPOINT = 2 };
    // Media direction of an event (the value detector events carry).
    enum Direction { eDIR_NONE = 0, eDIR_IN = 1, eDIR_OUT = 2, eDIR_BOTH = 3 };

    ~MediaEndpointProcessorEvent() override {}
    virtual int getSourceObjectType() const = 0;
    // The media event type: 22 for events carrying the direction value 3
    // (as every detector event does), 20 + direction in general.
    virtual int getMediaEventType() const { return 20 + getDirection(); }
    virtual int getDirection() const { return eDIR_BOTH; }
    std::ostream& write(std::ostream& out) const override { return out << "MediaEndpointProcessorEvent"; }
};

} // namespace Telvaro

#endif
