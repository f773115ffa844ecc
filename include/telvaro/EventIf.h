// The event vocabulary of the task framework: every event prints itself; a
// cloneable event can also be copied through its interface.
#ifndef TELVARO_EVENTIF_H
#define TELVARO_EVENTIF_H

#include <telvaro/Object.h>

namespace Telvaro {

class EventIf : public virtual OutputStreamable {
public:
    ~EventIf() override {}
    std::ostream& write(std::ostream& out) const override = 0;
};

// The event type carried by event-processor proxies: clone() gives a new
// copy owned by the caller.
class CloneableEvent : public virtual EventIf, public virtual Cloneable {
public:
    ~CloneableEvent() override {}
    std::ostream& write(std::ostream& out) const override = 0;
    Cloneable* clone() const override = 0;
};

} // namespace Telvaro

#endif
