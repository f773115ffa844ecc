/*
 * Hands out unsigned long IDs, takes them back for reuse, and can check that a generator is used
 * from one thread only. IDGeneratorImpl keeps the recorded thread and an exempt flag, and
 * verifyThreadId compares the caller against that thread. HashIDGeneratorImpl reissues returned
 * IDs before it draws new ones from a counter. StackIDGenerator and HashIDGenerator call
 * recordThread before each takeBack. TSStackIDGenerator is built exempt and serialises getID and
 * takeBack with a mutex instead.
 */
#include <telvaro/IDGenerator.h>

#include <telvaro/Logger.h>

#include <ace/Guard_T.h>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.thread.IDGenerator")

namespace Telvaro {

IDGeneratorImpl::IDGeneratorImpl(bool in_bExempt) : m_recordedThread(), m_bExempt(in_bExempt) {
    TraceScope trace(*fileScopeLogger(), "IDGeneratorImpl ctor", fileScopeLogger()->getKnownLogLevel());
}

bool IDGeneratorImpl::verifyThreadId(const char* in_szName) {
    // Exempt generators pass from any thread, even before any thread was recorded.
    if (m_bExempt) return true;
    // Checking before a thread was recorded is a usage error: it is reported and the check fails
    // rather than passing by default.
    if (!m_recordedThread.isValid()) {
        FallibleBase::assertUsedInInvalidStateErr(__FILE__, __LINE__);
        return false;
    }
    const ACE_thread_t self = ACE_OS::thr_self();
    const ACE_thread_t recorded = m_recordedThread.value();
    if (ACE_OS::thr_equal(self, recorded)) return true;
    TELVARO_LOG_ERROR(*fileScopeLogger(), (in_szName ? in_szName : "(null)")
                                              << " has been called from more than one thread. Called from "
                                              << static_cast<unsigned long>(self) << " initialized from "
                                              << static_cast<unsigned long>(recorded));
    return false;
}

StackIDGeneratorImpl::~StackIDGeneratorImpl() {
    TraceScope trace(*fileScopeLogger(), "StackIDGeneratorImpl::~StackIDGeneratorImpl",
                     fileScopeLogger()->getKnownLogLevel());
}

HashIDGeneratorImpl::HashIDGeneratorImpl(bool in_bExempt)
    : IDGeneratorImpl(in_bExempt), m_uiCounter(0), m_unusedIDHash(100) {}

HashIDGeneratorImpl::~HashIDGeneratorImpl() { m_unusedIDHash.clear(); }

unsigned long HashIDGeneratorImpl::getID() {
    // Returned IDs are drawn first, and the counter advances only when none are waiting. Example:
    // getID gives 0 and then 1; after takeBack(0) the next getID gives 0 again, and the one after
    // gives 2.
    if (m_unusedIDHash.empty()) return m_uiCounter++;
    auto it = m_unusedIDHash.begin();
    const unsigned long uiId = *it;
    m_unusedIDHash.erase(it);
    return uiId;
}

void HashIDGeneratorImpl::takeBack(unsigned long in_id) {
    // Returning an ID that is already waiting leaves the set unchanged and trips the assertion, so
    // a double return never makes an ID come out twice.
    const bool bInserted = m_unusedIDHash.insert(in_id).second;
    Assertion(bInserted, "m_unusedIDHash.insert(id).second == true", *fileScopeLogger(), __FILE__, __LINE__);
}

StackIDGenerator::StackIDGenerator(bool in_bExempt) : StackIDGeneratorImpl(in_bExempt) {}

StackIDGenerator::~StackIDGenerator() {
    TraceScope trace(*fileScopeLogger(), "StackIDGenerator::~StackIDGenerator", fileScopeLogger()->getKnownLogLevel());
}

void StackIDGenerator::takeBack(unsigned long in_id) {
    TraceScope trace(*fileScopeLogger(), "StackIDGenerator::takeBack", fileScopeLogger()->getKnownLogLevel());
    // The thread is recorded before the base call, on every takeBack.
    recordThread();
    StackIDGeneratorImpl::takeBack(in_id);
}

HashIDGenerator::HashIDGenerator(bool in_bExempt) : HashIDGeneratorImpl(in_bExempt) {}

HashIDGenerator::~HashIDGenerator() {
    TraceScope trace(*fileScopeLogger(), "HashIDGenerator::~HashIDGenerator", fileScopeLogger()->getKnownLogLevel());
}

void HashIDGenerator::takeBack(unsigned long in_id) {
    TraceScope trace(*fileScopeLogger(), "HashIDGenerator::takeBack", fileScopeLogger()->getKnownLogLevel());
    recordThread();
    HashIDGeneratorImpl::takeBack(in_id);
}

// Exempt from the thread check because any thread may call it; the mutex takes the check's place.
TSStackIDGenerator::TSStackIDGenerator() : StackIDGeneratorImpl(true), m_mutex() {}

TSStackIDGenerator::~TSStackIDGenerator() {
    TraceScope trace(*fileScopeLogger(), "TSStackIDGenerator::~TSStackIDGenerator",
                     fileScopeLogger()->getKnownLogLevel());
}

unsigned long TSStackIDGenerator::getID() {
    ACE_Guard<ACE_Thread_Mutex> guard(m_mutex);
    return StackIDGeneratorImpl::getID();
}

void TSStackIDGenerator::takeBack(unsigned long in_id) {
    ACE_Guard<ACE_Thread_Mutex> guard(m_mutex);
    StackIDGeneratorImpl::takeBack(in_id);
}

} // namespace Telvaro
