// Base of events that carry the address of the processor they are meant for:
// the container of the owning task and the processor's object id there.
#ifndef TELVARO_PROXYEVENT_H
#define TELVARO_PROXYEVENT_H

#include <telvaro/EventIf.h>
#include <telvaro/LimitedObjPtr.h>
#include <telvaro/TaskObjectContainer.h>

namespace Telvaro {

template <class P>
class ProxyEvent : public virtual EventIf {
public:
    // Addresses nothing: null container, set flag false.
    ProxyEvent() : m_pContainer(), m_objectID(0), m_bSet(false) {}
    ProxyEvent(LimitedObjPtr<TaskObjectContainer<P>> in_pContainer, unsigned long in_objectID)
        : m_pContainer(in_pContainer), m_objectID(in_objectID), m_bSet(true) {}
    ~ProxyEvent() override {}
    std::ostream& write(std::ostream& out) const override = 0;

    LimitedObjPtr<TaskObjectContainer<P>> getContainer() const { return m_pContainer; }
    unsigned long getObjectID() const { return m_objectID; }
    bool isSet() const { return m_bSet; }
    TaskObjectProxyData<P> getProxyData() const {
        return m_bSet ? TaskObjectProxyData<P>(m_pContainer, m_objectID) : TaskObjectProxyData<P>();
    }

protected:
    LimitedObjPtr<TaskObjectContainer<P>> m_pContainer;
    unsigned long m_objectID;
    bool m_bSet;
};

} // namespace Telvaro

#endif
