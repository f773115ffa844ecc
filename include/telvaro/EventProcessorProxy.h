// Hands an event from any thread to an event processor owned by a task: the
// event travels as a method object on the task's activation queue and is
// processed on the task's own thread.  A processor released from its
// container before delivery makes the delivery a silent no-op.
#ifndef TELVARO_EVENTPROCESSORPROXY_H
#define TELVARO_EVENTPROCESSORPROXY_H

#include <telvaro/EventProcessor.h>
#include <telvaro/MemAllocator.h>
#include <telvaro/Task.h>
#include <telvaro/TaskObjectProxy.h>

namespace Telvaro {

template <class E>
class EventProcessorProxy : public TaskObjectProxy<EventProcessor<E>> {
public:
    typedef TaskObjectProxy<EventProcessor<E>> ProxyBase;
    typedef CountedObjPtr<EventProcessor<E>, ReferenceCount> ProcessorPtr;

    // Carries one event (owned) to the processor.
    class Event_MO : public ProxyBase::MethodObject {
    public:
        Event_MO(const EventProcessorProxy& in_proxy, E* in_pEvent)
            : ProxyBase::MethodObject(in_proxy.getContainer(), in_proxy.getObjectID(), 0), m_pEvent(in_pEvent) {}
        ~Event_MO() override { delete m_pEvent; }
        Event_MO(const Event_MO&) = delete;
        Event_MO& operator=(const Event_MO&) = delete;

        MOCallStatus call_i(ProcessorPtr in_pProcessor) override {
            if (!m_pEvent) return MOCALL_FAILURE;
            return in_pProcessor->processEvent(*m_pEvent) ? MOCALL_SUCCESS : MOCALL_FAILURE;
        }
        const E* getEvent() const { return m_pEvent; }

        TELVARO_CLASS_MEM_ALLOCATOR("EventProcessorProxy<>::Event_MO")

    private:
        E* m_pEvent;
    };

    EventProcessorProxy(IDGenerator& in_generator, ACE_Activation_Queue& in_queue,
                        TaskObjectContainer<EventProcessor<E>>& in_container)
        : ProxyBase(in_generator, in_queue, in_container) {}
    // Virtual so that a concrete proxy can be deleted through this type.
    virtual ~EventProcessorProxy() {}

    // Takes ownership of in_pEvent in every case and queues it for the
    // processor with in_uiPriority; true when queued.  After a failure the
    // event is already deleted (Task::enqueue logs it under in_szName).
    virtual bool enqueueEvent_MO(E* in_pEvent, const char* in_szName, unsigned long in_uiPriority) {
        Event_MO* pMO = nullptr;
        try {
            pMO = new Event_MO(*this, in_pEvent);
        } catch (...) {
            delete in_pEvent;
            return false;
        }
        pMO->priority(in_uiPriority);
        return Task::enqueue(this->m_activationQueue, pMO, in_szName);
    }
};

} // namespace Telvaro

#endif
