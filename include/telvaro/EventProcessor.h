// The receiver of one event type.
#ifndef TELVARO_EVENTPROCESSOR_H
#define TELVARO_EVENTPROCESSOR_H

#include <telvaro/Object.h>

namespace Telvaro {

template <class E>
class EventProcessor : public virtual Object {
public:
    ~EventProcessor() override {}
    // True when the event was handled, false when it was rejected.
    virtual bool processEvent(const E& in_event) = 0;
};

} // namespace Telvaro

#endif
