// OpStatusCallback for a processor owned by a task: the outcome reaches the
// processor as an OpStatusCallbackProxy::Event through its task's queue.
// Destroying the proxy leaves the processor's registration and its object
// id alone: whoever registered the processor releases both.
#ifndef TELVARO_OPSTATUSCALLBACKPROXY_H
#define TELVARO_OPSTATUSCALLBACKPROXY_H

#include <telvaro/EventIf.h>
#include <telvaro/EventProcessorProxy.h>
#include <telvaro/OpStatusCallback.h>
#include <telvaro/ProxyEvent.h>

namespace Telvaro {

class OpStatusCallbackProxy : public virtual OpStatusCallback, public EventProcessorProxy<CloneableEvent> {
public:
    typedef EventProcessor<CloneableEvent> Processor;

    class Event : public virtual CloneableEvent, public ProxyEvent<Processor> {
    public:
        Event(LimitedObjPtr<TaskObjectContainer<Processor>> in_pContainer, unsigned long in_objectID,
              bool in_bSuccess)
            : ProxyEvent<Processor>(in_pContainer, in_objectID), m_bSuccess(in_bSuccess) {}
        Event(const Event& in_other)
            : Object(), OutputStreamable(), EventIf(), Cloneable(), CloneableEvent(),
              ProxyEvent<Processor>(in_other), m_bSuccess(in_other.m_bSuccess) {}
        ~Event() override {}

        // "OpStatus=success" or "OpStatus=failure".
        std::ostream& write(std::ostream& out) const override;
        Cloneable* clone() const override { return new Event(*this); }

        bool isSuccess() const { return m_bSuccess; }

    private:
        bool m_bSuccess;
    };

    OpStatusCallbackProxy(IDGenerator& in_generator, ACE_Activation_Queue& in_queue,
                          TaskObjectContainer<Processor>& in_container)
        : EventProcessorProxy<CloneableEvent>(in_generator, in_queue, in_container) {}
    ~OpStatusCallbackProxy() override {}

    bool opSuccess() override;
    bool opFailure() override;
};

} // namespace Telvaro

#endif
