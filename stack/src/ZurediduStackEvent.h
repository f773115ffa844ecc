// Stack events: what the ISDN stack kit reports to the call control above it
// (ZurediduStackEvent), and the bounded queue that carries them from the
// kit's layer threads to the daemon's stack listener (ZurediduStackEventQ).
#ifndef STACK_ZURED_STACKEVENT_H
#define STACK_ZURED_STACKEVENT_H

#include <isdnkit/zkit.h>

#include <pstn/IsdnMessage.h>
#include <telvaro/Assertion.h>
#include <telvaro/CountedObjPtr.h>
#include <telvaro/Handle.h>
#include <telvaro/MonotonicMessageQueue.h>
#include <telvaro/Object.h>
#include <telvaro/ReferenceCount.h>

#include <ace/Condition_Thread_Mutex.h>
#include <ace/Message_Queue.h>
#include <ace/Synch.h>
#include <ace/Message_Queue_T.h>
#include <ace/Synch_Traits.h>
#include <ace/Time_Value.h>

#include <atomic>
#include <cstddef>
#include <ostream>
#include <string>

namespace Telvaro {

// One event of the stack: a copy of the kit's 32-byte layer-4 record.  The
// data block is not copied: the event owns the record's stack buffer and
// frees it when it is destroyed.
class ZurediduStackEvent : public virtual Object, public virtual OutputStreamable {
public:
    // Connection-parameter block: fixed part, then the variable part where
    // the information elements lie.
    enum {
        CONN_PARMS_FIXED_SIZE = 74,
        CONN_PARMS_VAR_SIZE = 184,
        CONN_PARMS_SIZE = CONN_PARMS_FIXED_SIZE + CONN_PARMS_VAR_SIZE
    };

    explicit ZurediduStackEvent(const l4_ce_l3_msg& in_msg);
    ~ZurediduStackEvent() override;

    static void* operator new(std::size_t in_szSize);
    static void operator delete(void* in_p, std::size_t in_szSize);

    unsigned char primitive() const { return m_pRecord->primitive; }
    const unsigned char* cause() const { return m_pRecord->cause; }
    unsigned short connId() const { return m_pRecord->lci; }
    unsigned short dataSize() const { return m_pRecord->data_len; }
    unsigned char* data() const { return m_pRecord->data; }
    unsigned char channel() const { return static_cast<unsigned char>(m_pRecord->lci_chantype & 0xFF); }
    unsigned char interface() const { return static_cast<unsigned char>(m_pRecord->lci_chantype >> 8); }
    // The board channel's name ("VgwSpan[<span>]:<channel>").
    const std::string& getChannelName() const { return m_strChannel; }

    // The layer-3 message that the connection-parameter block holds, as
    // received; false (and a null out_pMessage) without one, or when its
    // length and offset do not fit in the data block.
    bool getIsdnMessage(CountedObjPtr<PSTN::ISDN::Message>& out_pMessage) const;
    // The progress description octet of the message's Progress Indicator.
    Fallible<unsigned char> getISDNProgressOctet() const;

    std::ostream& write(std::ostream& out) const override;

    // The text of an information element value: kind 5 causes, 7 signals,
    // 8 progress descriptions, 9 features; empty for other kinds.
    static void ZurediduStackEventq931_msg(std::string& out_str, int in_iKind, int in_iValue);

private:
    ZurediduStackEvent(const ZurediduStackEvent&) = delete;
    ZurediduStackEvent& operator=(const ZurediduStackEvent&) = delete;

    // The data block when it holds at least in_szNeeded octets, else null.
    const unsigned char* block(std::size_t in_szNeeded) const;

    CountedBuiltInPtr<l4_ce_l3_msg, ReferenceCount> m_pRecord;
    std::string m_strChannel;
};

typedef TSHandle<ZurediduStackEvent> ZurediduStackEventHandle;

// The bounded queue of stack events.  Every event counts EVENT_WEIGHT
// against the water marks: with the marks at 16384 the queue holds 342
// events.  A writer waits at most ENQUEUE_WAIT for room; an event that finds
// no room is logged at ERROR with its text, counted (getLostEventCount) and
// destroyed, which frees its stack buffer.  The waits run on the monotonic
// clock: a wall clock that runs fast or is set back neither shortens nor
// holds them.
class ZurediduStackEventQ {
public:
    enum { EVENT_WEIGHT = 48, DEFAULT_WATER_MARK = 0x4000 };
    static const long ENQUEUE_WAIT_MSEC = 30;

    ZurediduStackEventQ(const std::string& in_strName, std::size_t in_szHighWaterMark = DEFAULT_WATER_MARK,
                        std::size_t in_szLowWaterMark = DEFAULT_WATER_MARK);
    virtual ~ZurediduStackEventQ();

    // Wraps the record in a new event and queues it; false when no room
    // became free within 30 ms (the event is then lost, logged and counted).
    bool enqueue(const l4_ce_l3_msg& in_msg);
    // The head event, waiting at most in_timeout (relative); null when none
    // arrived in time or the queue was shut down.
    ZurediduStackEventHandle dequeue(ACE_Time_Value& in_timeout);

    const std::string& getName() const { return m_strName; }
    std::size_t getEventCount() const;
    // Events refused because the queue stayed full.
    unsigned long getLostEventCount() const { return m_ulLost.load(); }
    std::size_t getHighWaterMark() const { return m_szHighWaterMark; }

    // Shuts the queue down: waiting readers and writers return at once.
    void shutdown();

    virtual void onFullQueue();
    virtual void onNoLongerFullQueue();
    virtual void onBusyQueue();

private:
    ZurediduStackEventQ(const ZurediduStackEventQ&) = delete;
    ZurediduStackEventQ& operator=(const ZurediduStackEventQ&) = delete;

    std::string m_strName;
    std::size_t m_szHighWaterMark;
    MonotonicMessageQueue m_queue;
    std::atomic<unsigned long> m_ulLost;
};

} // namespace Telvaro

#endif
