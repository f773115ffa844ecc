// A pool of equal-sized blocks over a class-level allocator.
//
// The block size is fixed by the first allocation.  An allocation takes a
// block from the free list or, when the list is empty, a new block from the
// base allocator (under the account of the first allocation) and counts it;
// a release puts the block on the free list, never back to the base.  The
// destructor gives the free list back and reports, on the logger
// "voxmantle.infra.FixedSizeMemAllocator", blocks that never came back or
// releases beyond the blocks handed out.
//
// Mutex: ACE_Thread_Mutex, or ACE_Null_Mutex when the user serialises the
// pool itself.  BaseAllocator: static allocate(size, account) and
// deallocate(p, size, account), by default DefaultStaticMemAllocator.
#ifndef TELVARO_FIXEDSIZEMEMALLOCATOR_H
#define TELVARO_FIXEDSIZEMEMALLOCATOR_H

#include <telvaro/Assertion.h>
#include <telvaro/Logger.h>
#include <telvaro/MemAllocator.h>

#include <ace/Guard_T.h>
#include <ace/Null_Mutex.h>
#include <ace/Thread_Mutex.h>

#include <cstdint>
#include <string>

namespace Telvaro {

class FixedSizeMemAllocatorNoT {
public:
    // "voxmantle.infra.FixedSizeMemAllocator"
    static const Logger& sGetLogger();
    // The destructor's report: ERROR "Memory leak in FixedSizeMemAllocator<"
    // size "> : " n " block(s)" for blocks missing, ERROR "deallocate was
    // called too often in FixedSizeMemAllocator<" size "> : " n " block(s)"
    // for surplus releases.
    static void sReportUnbalanced(std::uint64_t in_uiBlockSize, std::uint64_t in_uiMissing, std::uint64_t in_uiSurplus);
};

template <class Mutex = ACE_Thread_Mutex, class BaseAllocator = DefaultStaticMemAllocator>
class FixedSizeMemAllocator : public FixedSizeMemAllocatorNoT {
public:
    FixedSizeMemAllocator()
        : m_uiBlockSize(0), m_pFreeListHead(nullptr), m_uiNumAllocated(0), m_uiNumFree(0), m_uiNumSurplus(0) {}

    ~FixedSizeMemAllocator() {
        {
            ACE_Guard<Mutex> guard(m_mutex);
            void* pBlock = m_pFreeListHead;
            for (std::uint64_t i = 0; i < m_uiNumFree && pBlock; ++i) {
                void* const pNext = *static_cast<void**>(pBlock);
                BaseAllocator::deallocate(pBlock, m_uiBlockSize, m_strAccount.c_str());
                pBlock = pNext;
            }
            m_pFreeListHead = nullptr;
        }
        sReportUnbalanced(m_uiBlockSize, m_uiNumAllocated - m_uiNumFree, m_uiNumSurplus);
    }

    FixedSizeMemAllocator(const FixedSizeMemAllocator&) = delete;
    FixedSizeMemAllocator& operator=(const FixedSizeMemAllocator&) = delete;

    // A block of the pool's size.  The first call fixes that size (at least
    // one machine word) and the account; a later request larger than the
    // block size is refused with an assertion and null.
    void* allocate(unsigned long in_uiSize, const char* in_szAccount) {
        if (in_uiSize == 0) return nullptr;
        bool bTooLarge = false;
        void* pBlock = nullptr;
        {
            ACE_Guard<Mutex> guard(m_mutex);
            if (m_uiBlockSize == 0) {
                m_uiBlockSize = in_uiSize < sizeof(void*) ? sizeof(void*) : in_uiSize;
                m_strAccount = in_szAccount ? in_szAccount : "";
            }
            if (in_uiSize > m_uiBlockSize) {
                bTooLarge = true;
            } else if (m_pFreeListHead) {
                pBlock = m_pFreeListHead;
                m_pFreeListHead = *static_cast<void**>(pBlock);
                --m_uiNumFree;
            } else {
                pBlock = BaseAllocator::allocate(m_uiBlockSize, m_strAccount.c_str());
                if (pBlock) ++m_uiNumAllocated;
            }
        }
        if (bTooLarge) Assertion(false, "in_uiSize <= m_uiBlockSize", sGetLogger(), __FILE__, __LINE__);
        return pBlock;
    }

    // Puts the block on the free list.  A release when every block is
    // already back is counted as surplus and the block dropped, so a double
    // release cannot hand one block out twice.
    void deallocate(void* in_p, unsigned long in_uiSize, const char* /*in_szAccount*/) {
        if (!in_p) return;
        bool bTooLarge = false;
        {
            ACE_Guard<Mutex> guard(m_mutex);
            if (in_uiSize > m_uiBlockSize) {
                bTooLarge = true;
            } else if (m_uiNumFree >= m_uiNumAllocated) {
                ++m_uiNumSurplus;
            } else {
                *static_cast<void**>(in_p) = m_pFreeListHead;
                m_pFreeListHead = in_p;
                ++m_uiNumFree;
            }
        }
        if (bTooLarge) Assertion(false, "in_uiSize <= m_uiBlockSize", sGetLogger(), __FILE__, __LINE__);
    }

    std::uint64_t getBlockSize() const {
        ACE_Guard<Mutex> guard(m_mutex);
        return m_uiBlockSize;
    }
    // Blocks obtained from the base allocator.
    std::uint64_t getNumAllocated() const {
        ACE_Guard<Mutex> guard(m_mutex);
        return m_uiNumAllocated;
    }
    // Blocks on the free list.
    std::uint64_t getNumFree() const {
        ACE_Guard<Mutex> guard(m_mutex);
        return m_uiNumFree;
    }

private:
    mutable Mutex m_mutex;
    std::uint64_t m_uiBlockSize;
    void* m_pFreeListHead;
    std::uint64_t m_uiNumAllocated;
    std::uint64_t m_uiNumFree;
    std::uint64_t m_uiNumSurplus;
    std::string m_strAccount;
};

} // namespace Telvaro

#endif
