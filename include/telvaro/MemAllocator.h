// The process-wide class-level allocator and its companions.
//
// DefaultStaticMemAllocator is what class-level operator new / sized operator
// delete call (see TELVARO_CLASS_MEM_ALLOCATOR).  The caller gives the block
// size both when it allocates and when it frees, with an account name, by
// convention the class name.  Normally blocks of 1 to 256 bytes come from 32
// size classes of StaticMemAllocator and larger ones from malloc; when the
// environment variable TELVARO_MEM_ACCOUNTING asks for it (read once per
// process), every call goes to the accounting allocator instead
// (StaticAccountMemAllocator, <telvaro/AccountMemAllocator.h>).
//
// NoSizeMemAllocator serves callers that cannot give the size back: a 16-byte
// header in front of the caller's bytes holds a check word and the size.
//
// Per-thread caches (normal mode)
// -------------------------------
// Every thread keeps, in front of the 32 locked size classes, a small cache
// of free blocks per class, so that most allocations and releases take no
// lock and write no memory shared with other threads:
//
// - Allocation pops the head of the calling thread's list for the class.
//   An empty list is refilled with a run of blocks detached, in list order,
//   from the class's free list under the class's mutex (the class carves a
//   new chunk only when its list is empty, top block first as always), so a
//   thread sees the blocks of a fresh chunk in the same order as without
//   the cache.
// - Release pushes the block on the calling thread's list, whichever thread
//   allocated it (blocks carry no header; the size names the class).  The
//   block just freed is the one that thread gets next for that size.  A list
//   that grows past its limit (about 2 KB: 64 blocks of 8 to 32 bytes down
//   to 8 blocks of 256 bytes) keeps its newest half and hands the rest back
//   to the class's free list in one locked step.  A thread that only frees
//   blocks other threads allocated (a consumer) thus feeds the classes in
//   runs, and a producer refills from them in runs.
// - Thread exit (a pthread key destructor) gives the whole cache back to the
//   class free lists; calls the thread makes after that (from later exit
//   hooks) use the locked classes directly.  flushThreadCache() does the
//   same on demand for a thread that stays.
// - Statistics: each cache counts, per class, the blocks it handed out and
//   took back (counters written only by their thread, read by any, so no
//   locked instruction on the hot path).  A size class's getStats() adds the
//   counts of every live cache and of every cache gone with its thread, and
//   when the ACE object manager deletes the allocator at exit those counts
//   are folded into the classes before they report: "Memory leak in" and
//   the "Allocation stats" lines count blocks given to and taken back from
//   callers, exactly as without the caches.  Blocks moving between a cache
//   and a class are not counted.
// - The hot path of DefaultStaticMemAllocator is one relaxed load of a
//   process-wide flag (normal mode and allocator alive, decided on the first
//   call and closed when the allocator goes at exit), a range check, the
//   cache pointer (an initial-exec thread-local: one load relative to the
//   thread pointer) and the list operation; everything else is out of line.
//   A cache is 64-byte aligned, so threads never share a cache line on the
//   hot path.  A thread's caches hold at most about 64 KB (32 classes).
// - Memory accounting (TELVARO_MEM_ACCOUNTING) does not use the caches: its
//   allocator tags and counts every block under its own locks as before.
//   Neither do the locked entry points of the size classes themselves
//   (getAllocator()->allocate()), which stay usable side by side with the
//   caches.
#ifndef TELVARO_MEMALLOCATOR_H
#define TELVARO_MEMALLOCATOR_H

#include <cstddef>
#include <new>
#include <string>

class ACE_Thread_Mutex;

namespace Telvaro {

template <class Mutex, unsigned long N>
class MemAllocator;
class ROConfiguration;

// True when TELVARO_MEM_ACCOUNTING is set to a non-empty value other than
// "false" (in any case).  Read on the first call; fixed for the process.
bool isMemAccountingForced();
// The text of TELVARO_MEM_ACCOUNTING as read by isMemAccountingForced()
// (empty when unset).
const std::string& getMemAccountingVarValue();
// The rule isMemAccountingForced() applies to the variable's value (null:
// unset).
bool isMemAccountingValue(const char* in_szValue);

class DefaultStaticMemAllocator {
public:
    // A block of at least in_uiSize bytes counted under in_szAccount; null for
    // 0 bytes or when the system has no memory.
    static void* allocate(std::size_t in_uiSize, const char* in_szAccount);
    // Frees a block with the size and account it was allocated with.
    static void deallocate(void* in_p, std::size_t in_uiSize, const char* in_szAccount);
    static bool isAccountingMemory();
    static bool initializeClass();
};

// The size-class allocator of the process: 32 classes of 8 to 256 bytes.
class StaticMemAllocator {
public:
    // Created on the first call; deleted by the ACE object manager at exit.
    static MemAllocator<ACE_Thread_Mutex, 32>* getAllocator();
    // Through the calling thread's cache (see above).
    static void* allocate(std::size_t in_uiSize, const char* in_szAccount);
    static void deallocate(void* in_p, std::size_t in_uiSize, const char* in_szAccount);
    static bool initializeClass();
    // Gives the calling thread's cached blocks back to the size classes (as
    // its exit does); its counts stay.
    static void flushThreadCache();
    // The number of free blocks of in_uiSize's class in the calling thread's
    // cache (0 for sizes outside the classes).
    static std::size_t getThreadCachedBlocks(std::size_t in_uiSize);

    static bool __forced_init_allocator__;
};

// Allocation for callers that do not keep a block's size.  Block layout (64-bit
// words): word 0 the magic s_uiMagicToken, word 1 the augmented size
// (request + 16); the caller's bytes start at byte 16.  A release writes the
// complements of both words before handing the block back.
class NoSizeMemAllocator {
public:
    static constexpr std::size_t s_uiMagicToken = 0xA5C7;
    static constexpr std::size_t s_uiHeaderSize = 2 * sizeof(std::size_t);

    // A block of in_uiSize bytes (0 gives a valid, non-null block); null when
    // the system has no memory or the size cannot be represented.
    static void* allocate(std::size_t in_uiSize, const char* in_szAccount);
    // in_uiCount * in_uiSize zeroed bytes; null when the product overflows.
    static void* callocate(std::size_t in_uiCount, std::size_t in_uiSize, const char* in_szAccount);
    // Grows a block (never shrinks it).  Null pointer: allocate; size 0:
    // frees and returns null; failure: null, the old block left as it was.
    static void* reallocate(void* in_p, std::size_t in_uiSize, const char* in_szAccount);
    // A damaged or already released header is reported and the block is
    // dropped, never handed back with a size it may not have.
    static void deallocate(void* in_p, const char* in_szAccount);
    // A copy of the text with its terminating zero; null for null.
    static char* strdup(const char* in_szText, const char* in_szAccount);
    static bool initializeClass();
};

// Kept for the application frame's start-up sequence; does nothing.
class MemLeakDetector {
public:
    static bool sConfigure(const ROConfiguration& in_config);
    static void __clear__();
};

} // namespace Telvaro

// Gives a class operator new and sized operator delete through
// DefaultStaticMemAllocator under the given account name.  operator new
// throws std::bad_alloc when no memory can be had.
#define TELVARO_CLASS_MEM_ALLOCATOR(account)                                          \
    static void* operator new(std::size_t in_uiSize) {                                \
        void* telvaro_p_ = ::Telvaro::DefaultStaticMemAllocator::allocate(in_uiSize, account); \
        if (!telvaro_p_) throw std::bad_alloc();                                      \
        return telvaro_p_;                                                            \
    }                                                                                 \
    static void operator delete(void* in_p, std::size_t in_uiSize) {                  \
        ::Telvaro::DefaultStaticMemAllocator::deallocate(in_p, in_uiSize, account);   \
    }

#endif
