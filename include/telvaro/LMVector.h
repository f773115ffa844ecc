// Fixed-capacity slot array with an occupancy bitmap.
//
// One block from DefaultStaticMemAllocator (account "LMVector<T>") holds, in
// this order:
//   capacity slots of T | unsigned 64-bit count of occupied slots |
//   occupancy bitmap of capacity / 8 + 1 bytes
// Slot i is occupied when bit (i % 8) of bitmap byte i / 8 is set.  An empty
// slot holds no constructed T.  Elements stay at their index; nothing moves
// except through the operations below.
#ifndef TELVARO_LMVECTOR_H
#define TELVARO_LMVECTOR_H

#include <telvaro/MemAllocator.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <new>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace Telvaro {

template <class T>
class LMVector;

// A position in an LMVector: the slot, the bitmap byte of that slot and the
// slot's bit in it.  Advancing skips empty slots and stops at the end
// position (slots + capacity).  T may be const-qualified for read-only walks.
template <class T>
class LMVectorIterator {
public:
    typedef std::forward_iterator_tag iterator_category;
    typedef typename std::remove_const<T>::type value_type;
    typedef std::ptrdiff_t difference_type;
    typedef T* pointer;
    typedef T& reference;

    LMVectorIterator() : m_pSlot(nullptr), m_pByte(nullptr), m_uiMask(1), m_pEnd(nullptr) {}
    LMVectorIterator(T* in_pSlot, const unsigned char* in_pByte, unsigned in_uiMask, T* in_pEnd)
        : m_pSlot(in_pSlot), m_pByte(in_pByte), m_uiMask(in_uiMask), m_pEnd(in_pEnd) {}

    // A read-only iterator from a writable one.
    template <class U, class = typename std::enable_if<std::is_same<const U, T>::value>::type>
    LMVectorIterator(const LMVectorIterator<U>& in_other)
        : m_pSlot(in_other.getSlot()), m_pByte(in_other.getBytePtr()), m_uiMask(in_other.getMask()),
          m_pEnd(in_other.getEndSlot()) {}

    T& operator*() const { return *m_pSlot; }
    T* operator->() const { return m_pSlot; }

    LMVectorIterator& operator++() {
        advanceToOccupied();
        return *this;
    }
    LMVectorIterator operator++(int) {
        LMVectorIterator old(*this);
        advanceToOccupied();
        return old;
    }

    bool operator==(const LMVectorIterator& in_other) const { return m_pSlot == in_other.m_pSlot; }
    bool operator!=(const LMVectorIterator& in_other) const { return m_pSlot != in_other.m_pSlot; }

    T* getSlot() const { return m_pSlot; }
    const unsigned char* getBytePtr() const { return m_pByte; }
    unsigned getMask() const { return m_uiMask; }
    T* getEndSlot() const { return m_pEnd; }
    bool isEnd() const { return m_pSlot == m_pEnd; }

private:
    // Next slot, then on until an occupied slot or the end.  Whole empty
    // bytes are skipped at once; the bitmap is read only below the end, so
    // the extra bitmap byte past the last full one is the last byte touched.
    void advanceToOccupied() {
        if (m_pSlot == m_pEnd) return;
        for (;;) {
            ++m_pSlot;
            m_uiMask <<= 1;
            if (m_uiMask > 0x80u) {
                m_uiMask = 1;
                ++m_pByte;
                while (m_pEnd - m_pSlot >= 8 && *m_pByte == 0) {
                    m_pSlot += 8;
                    ++m_pByte;
                }
            }
            if (m_pSlot == m_pEnd) return;
            if (*m_pByte & m_uiMask) return;
        }
    }

    T* m_pSlot;
    const unsigned char* m_pByte;
    unsigned m_uiMask;
    T* m_pEnd;
};

template <class T>
class LMVector {
public:
    typedef T value_type;
    typedef LMVectorIterator<T> iterator;
    typedef LMVectorIterator<const T> const_iterator;

    // The block is allocated with the pooled allocator, whose blocks are
    // aligned for 64-bit words.
    static_assert(alignof(T) <= alignof(std::uint64_t), "LMVector elements must not need more than 8-byte alignment");

    static const char* getAccountName() { return "LMVector<T>"; }

    // Bytes of the block for a capacity: slots, count, bitmap.  Throws
    // std::bad_alloc when the size does not fit in a size_t.
    static std::size_t getBlockSize(std::uint64_t in_uiCapacity) {
        const std::uint64_t uiMax = std::numeric_limits<std::size_t>::max();
        const std::uint64_t uiTail = in_uiCapacity / 8 + 9;
        if (in_uiCapacity > (uiMax - uiTail) / sizeof(T)) throw std::bad_alloc();
        return static_cast<std::size_t>(in_uiCapacity * sizeof(T) + uiTail);
    }

    explicit LMVector(std::uint64_t in_uiCapacity = 0) : m_pSlots(nullptr), m_uiCapacity(0) {
        if (in_uiCapacity != 0) {
            m_pSlots = allocateBlock(in_uiCapacity);
            m_uiCapacity = in_uiCapacity;
        }
    }

    // Same capacity, same count and bitmap, each element copied to its index.
    LMVector(const LMVector& in_other) : m_pSlots(nullptr), m_uiCapacity(0) {
        if (in_other.m_uiCapacity == 0) return;
        T* pSlots = allocateBlock(in_other.m_uiCapacity);
        fillFrom(pSlots, in_other.m_uiCapacity, in_other, false);
        m_pSlots = pSlots;
        m_uiCapacity = in_other.m_uiCapacity;
    }

    LMVector(LMVector&& in_other) noexcept : m_pSlots(in_other.m_pSlots), m_uiCapacity(in_other.m_uiCapacity) {
        in_other.m_pSlots = nullptr;
        in_other.m_uiCapacity = 0;
    }

    ~LMVector() { destroy(); }

    // Clears this vector, then copies each element of the source to its
    // index.  An empty source (capacity 0) leaves this vector empty with its
    // own capacity; a smaller source leaves the larger capacity in place.
    LMVector& operator=(const LMVector& in_other) {
        if (this == &in_other) return *this;
        clear();
        if (in_other.m_uiCapacity == 0) return *this;
        reserve(in_other.m_uiCapacity);
        for (const_iterator it = in_other.begin_valid(); it != in_other.end(); ++it) {
            set(in_other.indexOf(it), *it);
        }
        return *this;
    }

    LMVector& operator=(LMVector&& in_other) noexcept {
        if (this != &in_other) {
            destroy();
            swap(in_other);
        }
        return *this;
    }

    void swap(LMVector& in_other) noexcept {
        std::swap(m_pSlots, in_other.m_pSlots);
        std::swap(m_uiCapacity, in_other.m_uiCapacity);
    }

    std::uint64_t capacity() const { return m_uiCapacity; }
    std::uint64_t size() const { return m_pSlots ? readCount() : 0; }
    bool empty() const { return size() == 0; }

    bool isOccupied(std::uint64_t in_uiIndex) const {
        return in_uiIndex < m_uiCapacity && (getBitmap()[in_uiIndex >> 3] & (1u << (in_uiIndex & 7))) != 0;
    }

    // The element of an occupied slot.  std::out_of_range for an index past
    // the capacity or an empty slot.
    T& at(std::uint64_t in_uiIndex) {
        checkOccupied(in_uiIndex);
        return m_pSlots[in_uiIndex];
    }
    const T& at(std::uint64_t in_uiIndex) const {
        checkOccupied(in_uiIndex);
        return m_pSlots[in_uiIndex];
    }

    // Not an accessor: slot in_uiIndex gets a freshly default-constructed T,
    // destroying the element already there.  An empty slot becomes occupied.
    T& operator[](std::uint64_t in_uiIndex) { return emplace(in_uiIndex); }

    // The same with a copy of in_value.
    T& set(std::uint64_t in_uiIndex, const T& in_value) { return emplace(in_uiIndex, in_value); }

    // The same with a T built from the arguments.  The count changes only
    // when the slot was empty.  If construction throws, the slot is left
    // empty.  std::out_of_range for an index past the capacity.
    template <class... Args>
    T& emplace(std::uint64_t in_uiIndex, Args&&... in_args) {
        checkIndex(in_uiIndex);
        unsigned char& byte = bitmapByte(in_uiIndex);
        const unsigned char mask = static_cast<unsigned char>(1u << (in_uiIndex & 7));
        if (byte & mask) {
            // Build the new element before the old one goes: the arguments
            // may refer to the old element itself.
            T fresh(std::forward<Args>(in_args)...);
            byte = static_cast<unsigned char>(byte & ~mask);
            writeCount(readCount() - 1);
            m_pSlots[in_uiIndex].~T();
            ::new (static_cast<void*>(m_pSlots + in_uiIndex)) T(std::move(fresh));
        } else {
            ::new (static_cast<void*>(m_pSlots + in_uiIndex)) T(std::forward<Args>(in_args)...);
        }
        byte = static_cast<unsigned char>(byte | mask);
        writeCount(readCount() + 1);
        return m_pSlots[in_uiIndex];
    }

    // Empties one slot (count decremented, bit cleared, element destroyed).
    // False when the slot is out of range or already empty.
    bool erase(std::uint64_t in_uiIndex) {
        if (!isOccupied(in_uiIndex)) return false;
        unsigned char& byte = bitmapByte(in_uiIndex);
        byte = static_cast<unsigned char>(byte & ~(1u << (in_uiIndex & 7)));
        writeCount(readCount() - 1);
        m_pSlots[in_uiIndex].~T();
        return true;
    }

    // Empties every slot in index order; capacity and block stay.
    void clear() {
        if (!m_pSlots) return;
        unsigned char* pBitmap = bitmapStart();
        const std::uint64_t uiBytes = m_uiCapacity / 8 + 1;
        for (std::uint64_t b = 0; b < uiBytes; ++b) {
            while (pBitmap[b] != 0) {
                const unsigned bit = lowestBit(pBitmap[b]);
                const std::uint64_t i = b * 8 + bit;
                writeCount(readCount() - 1);
                pBitmap[b] = static_cast<unsigned char>(pBitmap[b] & ~(1u << bit));
                m_pSlots[i].~T();
            }
        }
    }

    // clear(), then the block goes back; capacity 0 afterwards.
    void destroy() {
        if (!m_pSlots) return;
        clear();
        freeBlock(m_pSlots, m_uiCapacity);
        m_pSlots = nullptr;
        m_uiCapacity = 0;
    }

    // Grows to in_uiCapacity slots, keeping every element at its index.
    // Nothing when the capacity is already large enough.
    void reserve(std::uint64_t in_uiCapacity) {
        if (m_uiCapacity >= in_uiCapacity) return;
        T* pSlots = allocateBlock(in_uiCapacity);
        if (m_pSlots) {
            fillFrom(pSlots, in_uiCapacity, *this, true);
            // The old elements were moved or copied out; destroy them
            // without touching the old count and bitmap, which now live on
            // in the new block.
            for (iterator it = begin_valid(); it != end(); ++it) it->~T();
            freeBlock(m_pSlots, m_uiCapacity);
        }
        m_pSlots = pSlots;
        m_uiCapacity = in_uiCapacity;
    }

    iterator begin_valid() { return makeFirst<iterator, T>(m_pSlots); }
    const_iterator begin_valid() const { return makeFirst<const_iterator, const T>(m_pSlots); }
    iterator end() { return makeAt<iterator, T>(m_pSlots, m_uiCapacity); }
    const_iterator end() const { return makeAt<const_iterator, const T>(m_pSlots, m_uiCapacity); }

    // Iterator on slot in_uiIndex (occupied or not); the end position for
    // an index at or past the capacity.
    iterator iteratorAt(std::uint64_t in_uiIndex) {
        return makeAt<iterator, T>(m_pSlots, in_uiIndex < m_uiCapacity ? in_uiIndex : m_uiCapacity);
    }
    const_iterator iteratorAt(std::uint64_t in_uiIndex) const {
        return makeAt<const_iterator, const T>(m_pSlots, in_uiIndex < m_uiCapacity ? in_uiIndex : m_uiCapacity);
    }

    // Index of an iterator's slot; the capacity for the end position.
    template <class U>
    std::uint64_t indexOf(const LMVectorIterator<U>& in_it) const {
        return static_cast<std::uint64_t>(in_it.getSlot() - m_pSlots);
    }

    // True when the iterator designates one of this vector's slots (the end
    // position excluded).  Safe for iterators of other vectors.
    template <class U>
    bool owns(const LMVectorIterator<U>& in_it, std::uint64_t& out_uiIndex) const {
        if (!m_pSlots) return false;
        const std::uintptr_t uiSlot = reinterpret_cast<std::uintptr_t>(in_it.getSlot());
        const std::uintptr_t uiBegin = reinterpret_cast<std::uintptr_t>(m_pSlots);
        if (uiSlot < uiBegin) return false;
        const std::uintptr_t uiOffset = uiSlot - uiBegin;
        if (uiOffset % sizeof(T) != 0) return false;
        const std::uint64_t uiIndex = uiOffset / sizeof(T);
        if (uiIndex >= m_uiCapacity) return false;
        out_uiIndex = uiIndex;
        return true;
    }

    // The raw block: slots first, then the count, then the bitmap.
    T* getSlots() { return m_pSlots; }
    const T* getSlots() const { return m_pSlots; }
    const unsigned char* getBitmap() const {
        return m_pSlots ? reinterpret_cast<const unsigned char*>(m_pSlots + m_uiCapacity) + sizeof(std::uint64_t)
                        : nullptr;
    }

private:
    static unsigned lowestBit(unsigned in_uiByte) { return static_cast<unsigned>(__builtin_ctz(in_uiByte)); }

    void checkIndex(std::uint64_t in_uiIndex) const {
        if (in_uiIndex >= m_uiCapacity) throw std::out_of_range("LMVector: slot index past the capacity");
    }
    void checkOccupied(std::uint64_t in_uiIndex) const {
        checkIndex(in_uiIndex);
        if (!isOccupied(in_uiIndex)) throw std::out_of_range("LMVector: slot is empty");
    }

    unsigned char* countStart() const { return reinterpret_cast<unsigned char*>(m_pSlots + m_uiCapacity); }
    unsigned char* bitmapStart() const { return countStart() + sizeof(std::uint64_t); }
    unsigned char& bitmapByte(std::uint64_t in_uiIndex) const { return bitmapStart()[in_uiIndex >> 3]; }

    // The count may sit at any byte offset (capacity * sizeof(T)); it is
    // copied byte-wise so that no misaligned 64-bit access happens.
    std::uint64_t readCount() const {
        std::uint64_t uiCount;
        std::memcpy(&uiCount, countStart(), sizeof(uiCount));
        return uiCount;
    }
    void writeCount(std::uint64_t in_uiCount) { std::memcpy(countStart(), &in_uiCount, sizeof(in_uiCount)); }

    // A new block with a zero count and an all-empty bitmap.
    static T* allocateBlock(std::uint64_t in_uiCapacity) {
        const std::size_t uiSize = getBlockSize(in_uiCapacity);
        unsigned char* pBlock =
            static_cast<unsigned char*>(DefaultStaticMemAllocator::allocate(uiSize, getAccountName()));
        if (!pBlock) throw std::bad_alloc();
        const std::size_t uiSlotBytes = static_cast<std::size_t>(in_uiCapacity * sizeof(T));
        std::memset(pBlock + uiSlotBytes, 0, uiSize - uiSlotBytes);
        return reinterpret_cast<T*>(pBlock);
    }

    static void freeBlock(T* in_pSlots, std::uint64_t in_uiCapacity) {
        DefaultStaticMemAllocator::deallocate(in_pSlots, getBlockSize(in_uiCapacity), getAccountName());
    }

    // Constructs each occupied element of in_source at its index of the new
    // block (moving when allowed and the move cannot throw), then copies the
    // source's count and bitmap bytes to the start of the new ones.  When a
    // copy throws, what was built is destroyed, the new block freed and the
    // source left untouched.
    static void fillFrom(T* in_pSlots, std::uint64_t in_uiCapacity, LMVector& in_source, bool in_bMove) {
        fillFromImpl(in_pSlots, in_uiCapacity, in_source, in_bMove);
    }
    static void fillFrom(T* in_pSlots, std::uint64_t in_uiCapacity, const LMVector& in_source, bool) {
        fillFromImpl(in_pSlots, in_uiCapacity, const_cast<LMVector&>(in_source), false);
    }
    static void fillFromImpl(T* in_pSlots, std::uint64_t in_uiCapacity, LMVector& in_source, bool in_bMove) {
        iterator it = in_source.begin_valid();
        try {
            for (; it != in_source.end(); ++it) {
                T* pDest = in_pSlots + in_source.indexOf(it);
                if (in_bMove) ::new (static_cast<void*>(pDest)) T(std::move_if_noexcept(*it));
                else ::new (static_cast<void*>(pDest)) T(static_cast<const T&>(*it));
            }
        } catch (...) {
            for (iterator done = in_source.begin_valid(); done != it; ++done) {
                in_pSlots[in_source.indexOf(done)].~T();
            }
            freeBlock(in_pSlots, in_uiCapacity);
            throw;
        }
        unsigned char* pDestCount = reinterpret_cast<unsigned char*>(in_pSlots + in_uiCapacity);
        std::memcpy(pDestCount, in_source.countStart(), sizeof(std::uint64_t) + in_source.m_uiCapacity / 8 + 1);
    }

    template <class It, class E>
    It makeAt(E* in_pSlots, std::uint64_t in_uiIndex) const {
        if (!in_pSlots) return It();
        return It(in_pSlots + in_uiIndex, getBitmap() + (in_uiIndex >> 3), 1u << (in_uiIndex & 7),
                  in_pSlots + m_uiCapacity);
    }

    template <class It, class E>
    It makeFirst(E* in_pSlots) const {
        It it = makeAt<It, E>(in_pSlots, 0);
        if (in_pSlots && !(getBitmap()[0] & 1u)) ++it;
        return it;
    }

    T* m_pSlots;
    std::uint64_t m_uiCapacity;
};

} // namespace Telvaro

#endif
