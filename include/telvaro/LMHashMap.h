// Open-addressing hash map with linear probing over an LMVector of
// (key, value) pairs, its lazily allocated front LMHashMap, and the hash
// functions for string and character keys.
//
// Capacities are powers of two.  A table of at most 8 slots is searched
// linearly from slot 0 without hashing and may be completely full; a larger
// table keeps its load near 80 % (13 entries in 16 slots, 25 in 32, ...).
// Erasing re-places the rest of the probe cluster, so no tombstones exist.
// Nothing here locks: concurrent readers are fine, any writer needs the
// owner's lock.
#ifndef TELVARO_LMHASHMAP_H
#define TELVARO_LMHASHMAP_H

#include <telvaro/Assertion.h>
#include <telvaro/LMVector.h>
#include <telvaro/MemAllocator.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <new>
#include <string>
#include <type_traits>
#include <utility>

namespace Telvaro {

// Hash function objects: a key maps to an unsigned 64-bit value, equal keys
// to equal values.  Strings and characters are provided; users of other key
// types supply their own.
template <class K>
struct LMHashFcn;

template <>
struct LMHashFcn<char> {
    // The character as a signed byte, widened: bytes 0x80-0xFF give values
    // near 2^64, the same on every platform.
    std::uint64_t operator()(char in_c) const {
        return static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<signed char>(in_c)));
    }
};

template <>
struct LMHashFcn<std::string> {
    // h = h * 5 + c over the bytes, c sign-extended, modulo 2^64.
    static std::uint64_t hashBytes(const char* in_pData, std::size_t in_uiLength) {
        std::uint64_t h = 0;
        for (std::size_t i = 0; i < in_uiLength; ++i) {
            h = h * 5 + static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<signed char>(in_pData[i])));
        }
        return h;
    }
    std::uint64_t operator()(const std::string& in_str) const { return hashBytes(in_str.data(), in_str.size()); }
};

template <>
struct LMHashFcn<const char*> {
    // The same as for std::string over the bytes before the terminating NUL;
    // a null pointer hashes as the empty string.
    std::uint64_t operator()(const char* in_sz) const {
        return in_sz ? LMHashFcn<std::string>::hashBytes(in_sz, std::strlen(in_sz)) : 0;
    }
};

class InternalHashMapNoT {
public:
    // Tables up to this many slots are searched linearly without hashing.
    static const std::uint64_t s_uiMaxLinearCapacity = 8;

    // The smallest power of two >= in_uiN; 0 for 0; invalid above 2^63.
    static Fallible<std::uint64_t> nextPowerOf2(std::uint64_t in_uiN);

    // Slots needed for in_uiEntries entries, before rounding up to a power
    // of two: the count itself up to 8, above that entries / 0.8 rounded to
    // nearest.  Saturates at the largest 64-bit value.
    static std::uint64_t getNeededCapacity(std::uint64_t in_uiEntries) {
        if (in_uiEntries <= s_uiMaxLinearCapacity) return in_uiEntries;
        const double dNeed = static_cast<double>(in_uiEntries) / 0.8 + 0.5;
        if (dNeed >= 18446744073709551616.0) return ~static_cast<std::uint64_t>(0);
        return static_cast<std::uint64_t>(dNeed);
    }
};

// The table: an LMVector of (key, value) pairs.  An entry's index is its slot
// index.  Keys of stored entries must not be changed in place.
template <class K, class V, class Hash = LMHashFcn<K>>
class InternalHashMap : public InternalHashMapNoT {
public:
    typedef K key_type;
    typedef V mapped_type;
    typedef std::pair<K, V> value_type;
    typedef LMVector<value_type> vector_type;
    typedef typename vector_type::iterator iterator;
    typedef typename vector_type::const_iterator const_iterator;
    typedef std::pair<std::uint64_t, bool> IndexResult;

    // Room for in_uiEntries entries: capacity 1 for 0, the entry count up to
    // 8, entries / 0.8 above that, rounded up to a power of two.  A request
    // beyond 2^63 slots is an assertion failure and gives capacity 1.
    explicit InternalHashMap(std::uint64_t in_uiEntries = 0) : m_vEntries(initialCapacity(in_uiEntries)) {}

    InternalHashMap(const InternalHashMap&) = default;
    InternalHashMap(InternalHashMap&&) noexcept = default;

    // An exact copy: the source's capacity and every entry at its slot.
    InternalHashMap& operator=(const InternalHashMap& in_other) {
        if (this != &in_other) {
            InternalHashMap copy(in_other);
            m_vEntries.swap(copy.m_vEntries);
        }
        return *this;
    }
    InternalHashMap& operator=(InternalHashMap&& in_other) noexcept {
        if (this != &in_other) {
            vector_type old(std::move(m_vEntries));
            m_vEntries.swap(in_other.m_vEntries);
        }
        return *this;
    }

    std::uint64_t capacity() const { return m_vEntries.capacity(); }
    std::uint64_t size() const { return m_vEntries.size(); }
    bool empty() const { return m_vEntries.empty(); }

    iterator begin_valid() { return m_vEntries.begin_valid(); }
    const_iterator begin_valid() const { return m_vEntries.begin_valid(); }
    iterator end() { return m_vEntries.end(); }
    const_iterator end() const { return m_vEntries.end(); }
    iterator iteratorAt(std::uint64_t in_uiIndex) { return m_vEntries.iteratorAt(in_uiIndex); }
    const_iterator iteratorAt(std::uint64_t in_uiIndex) const { return m_vEntries.iteratorAt(in_uiIndex); }

    const vector_type& getVector() const { return m_vEntries; }

    // (index of the key, true) or (index of the slot where it would go,
    // false); (capacity, false) when the table is full and lacks the key.
    IndexResult findIndex(const K& in_key) const { return findIn(m_vEntries, in_key); }

    // (index, true) when the entry was added; (index of the existing entry,
    // false) when the key was there, whose value is then left unchanged.
    IndexResult insert(const K& in_key, const V& in_value) { return insertImpl(in_key, in_value); }
    IndexResult insert(const K& in_key, V&& in_value) { return insertImpl(in_key, std::move(in_value)); }

    // Removes the entry at the position and re-places the entries after it in
    // its probe cluster (continuing at slot 0 past the last slot), so every
    // remaining key stays reachable.  Other entries may move.  The end
    // position, an empty slot or a position of another table removes nothing.
    void erase(const_iterator in_position) {
        std::uint64_t uiIndex;
        if (!m_vEntries.owns(in_position, uiIndex) || !m_vEntries.isOccupied(uiIndex)) return;
        m_vEntries.erase(uiIndex);
        const std::uint64_t uiCapacity = capacity();
        std::uint64_t j = uiIndex + 1;
        bool bWrapped = false;
        for (;;) {
            if (j >= uiCapacity) {
                if (bWrapped) break;
                bWrapped = true;
                j = 0;
            }
            if (!m_vEntries.isOccupied(j)) break;
            value_type& entry = m_vEntries.getSlots()[j];
            const IndexResult found = findIndex(entry.first);
            if (!found.second && found.first < uiCapacity) {
                m_vEntries.emplace(found.first, std::move_if_noexcept(entry));
                m_vEntries.erase(j);
            }
            ++j;
        }
    }

    // Makes room for in_uiEntries entries without further growth.
    void reserve(std::uint64_t in_uiEntries) {
        const Fallible<std::uint64_t> target = nextPowerOf2(getNeededCapacity(in_uiEntries));
        // An invalid target (over 2^63 slots) is reported when read and reads
        // as 0: the table stays as it is.
        const std::uint64_t uiTarget = target.value();
        if (capacity() < uiTarget) resize(uiTarget);
    }

    // Rehash into in_uiCapacity slots (never fewer than now; rounded up to a
    // power of two): every entry, in ascending slot order, goes where a
    // lookup in the new table puts it.
    void resize(std::uint64_t in_uiCapacity) {
        std::uint64_t uiTarget = in_uiCapacity > capacity() ? in_uiCapacity : capacity();
        const Fallible<std::uint64_t> rounded = nextPowerOf2(uiTarget);
        uiTarget = rounded.value();
        if (uiTarget == 0) return;
        vector_type fresh(uiTarget);
        for (iterator it = m_vEntries.begin_valid(); it != m_vEntries.end(); ++it) {
            // Keys are unique, so the lookup in the new table ends at the
            // first empty slot of the probe path.
            fresh.emplace(firstEmptyIn(fresh, it->first), std::move_if_noexcept(*it));
        }
        m_vEntries.swap(fresh);
    }

    // Removes every entry; the capacity stays.
    void clear() { m_vEntries.clear(); }
    // Removes every entry and frees the slots; capacity 0 afterwards.
    void destroy() { m_vEntries.destroy(); }

    // Entry of an occupied slot; std::out_of_range otherwise.
    value_type& entryAt(std::uint64_t in_uiIndex) { return m_vEntries.at(in_uiIndex); }
    const value_type& entryAt(std::uint64_t in_uiIndex) const { return m_vEntries.at(in_uiIndex); }

private:
    static std::uint64_t initialCapacity(std::uint64_t in_uiEntries) {
        const Fallible<std::uint64_t> capacity =
            nextPowerOf2(in_uiEntries == 0 ? 1 : getNeededCapacity(in_uiEntries));
        const std::uint64_t uiCapacity = capacity.value();
        return uiCapacity == 0 ? 1 : uiCapacity;
    }

    static bool occupied(const unsigned char* in_pBitmap, std::uint64_t in_uiIndex) {
        return (in_pBitmap[in_uiIndex >> 3] & (1u << (in_uiIndex & 7))) != 0;
    }

    static IndexResult findIn(const vector_type& in_vEntries, const K& in_key) {
        const std::uint64_t uiCapacity = in_vEntries.capacity();
        const value_type* pSlots = in_vEntries.getSlots();
        const unsigned char* pBitmap = in_vEntries.getBitmap();
        if (uiCapacity <= s_uiMaxLinearCapacity) {
            for (std::uint64_t i = 0; i < uiCapacity; ++i) {
                if (!occupied(pBitmap, i)) return IndexResult(i, false);
                if (pSlots[i].first == in_key) return IndexResult(i, true);
            }
            return IndexResult(uiCapacity, false);
        }
        const std::uint64_t uiStart = Hash()(in_key) & (uiCapacity - 1);
        for (std::uint64_t i = uiStart; i < uiCapacity; ++i) {
            if (!occupied(pBitmap, i)) return IndexResult(i, false);
            if (pSlots[i].first == in_key) return IndexResult(i, true);
        }
        for (std::uint64_t i = 0; i < uiStart; ++i) {
            if (!occupied(pBitmap, i)) return IndexResult(i, false);
            if (pSlots[i].first == in_key) return IndexResult(i, true);
        }
        return IndexResult(uiCapacity, false);
    }

    // Where a key known to be absent goes: the first empty slot of its probe
    // path.  No key comparisons.
    static std::uint64_t firstEmptyIn(const vector_type& in_vEntries, const K& in_key) {
        const std::uint64_t uiCapacity = in_vEntries.capacity();
        const unsigned char* pBitmap = in_vEntries.getBitmap();
        std::uint64_t i = uiCapacity <= s_uiMaxLinearCapacity ? 0 : (Hash()(in_key) & (uiCapacity - 1));
        for (std::uint64_t n = 0; n < uiCapacity; ++n) {
            if (!occupied(pBitmap, i)) return i;
            if (++i == uiCapacity) i = 0;
        }
        return uiCapacity;
    }

    template <class VArg>
    IndexResult insertImpl(const K& in_key, VArg&& in_value) {
        IndexResult result = findIndex(in_key);
        if (result.second) return IndexResult(result.first, false);
        if (capacity() < getNeededCapacity(size() + 1)) {
            reserve(size() + 1);
            result = findIndex(in_key);
        }
        // Out of range only if growth failed; emplace then reports it.
        m_vEntries.emplace(result.first, in_key, std::forward<VArg>(in_value));
        return IndexResult(result.first, true);
    }

    vector_type m_vEntries;
};

// The map users hold: one pointer, no table until the first insertion.  The
// table object comes from DefaultStaticMemAllocator under "InternalHashMap".
template <class K, class V, class Hash = LMHashFcn<K>>
class LMHashMap {
public:
    typedef InternalHashMap<K, V, Hash> table_type;
    typedef K key_type;
    typedef V mapped_type;
    typedef typename table_type::value_type value_type;
    typedef typename table_type::vector_type vector_type;

    static const char* getTableAccountName() { return "InternalHashMap"; }

    // A slot iterator plus the vector it belongs to.  Equal when both the
    // slot and the vector are equal; a map without a table has begin and end
    // equal to the null iterator.
    template <bool bConst>
    class IteratorT {
    public:
        typedef typename std::conditional<bConst, const typename LMHashMap::value_type,
                                          typename LMHashMap::value_type>::type entry_type;
        typedef LMVectorIterator<entry_type> slot_iterator;
        typedef std::forward_iterator_tag iterator_category;
        typedef typename LMHashMap::value_type value_type;
        typedef std::ptrdiff_t difference_type;
        typedef entry_type* pointer;
        typedef entry_type& reference;

        IteratorT() : m_it(), m_pVector(nullptr) {}
        IteratorT(const slot_iterator& in_it, const typename LMHashMap::vector_type* in_pVector) : m_it(in_it), m_pVector(in_pVector) {}
        template <bool bOther, class = typename std::enable_if<bConst && !bOther>::type>
        IteratorT(const IteratorT<bOther>& in_other)
            : m_it(in_other.getSlotIterator()), m_pVector(in_other.getVector()) {}

        entry_type& operator*() const { return *m_it; }
        entry_type* operator->() const { return m_it.getSlot(); }
        IteratorT& operator++() {
            ++m_it;
            return *this;
        }
        IteratorT operator++(int) {
            IteratorT old(*this);
            ++m_it;
            return old;
        }
        template <bool bOther>
        bool operator==(const IteratorT<bOther>& in_other) const {
            return m_it.getSlot() == in_other.getSlotIterator().getSlot() && m_pVector == in_other.getVector();
        }
        template <bool bOther>
        bool operator!=(const IteratorT<bOther>& in_other) const {
            return !(*this == in_other);
        }

        const slot_iterator& getSlotIterator() const { return m_it; }
        const typename LMHashMap::vector_type* getVector() const { return m_pVector; }

    private:
        slot_iterator m_it;
        const typename LMHashMap::vector_type* m_pVector;
    };

    typedef IteratorT<false> iterator;
    typedef IteratorT<true> const_iterator;

    LMHashMap() : m_pTable(nullptr) {}
    LMHashMap(const LMHashMap& in_other) : m_pTable(in_other.m_pTable ? newTable(*in_other.m_pTable) : nullptr) {}
    LMHashMap(LMHashMap&& in_other) noexcept : m_pTable(in_other.m_pTable) { in_other.m_pTable = nullptr; }
    ~LMHashMap() { freeTable(m_pTable); }

    // An exact copy of the source: no table when it has none, else its
    // capacity with every entry at the same slot.
    LMHashMap& operator=(const LMHashMap& in_other) {
        if (this == &in_other) return *this;
        table_type* pCopy = in_other.m_pTable ? newTable(*in_other.m_pTable) : nullptr;
        freeTable(m_pTable);
        m_pTable = pCopy;
        return *this;
    }
    LMHashMap& operator=(LMHashMap&& in_other) noexcept {
        if (this != &in_other) {
            freeTable(m_pTable);
            m_pTable = in_other.m_pTable;
            in_other.m_pTable = nullptr;
        }
        return *this;
    }

    void swap(LMHashMap& in_other) noexcept { std::swap(m_pTable, in_other.m_pTable); }

    std::uint64_t size() const { return m_pTable ? m_pTable->size() : 0; }
    bool empty() const { return size() == 0; }
    std::uint64_t capacity() const { return m_pTable ? m_pTable->capacity() : 0; }
    const table_type* getTable() const { return m_pTable; }

    iterator begin() { return m_pTable ? makeIterator(m_pTable->begin_valid()) : iterator(); }
    const_iterator begin() const { return m_pTable ? makeConstIterator(m_pTable->begin_valid()) : const_iterator(); }
    iterator end() { return m_pTable ? makeIterator(m_pTable->end()) : iterator(); }
    const_iterator end() const { return m_pTable ? makeConstIterator(m_pTable->end()) : const_iterator(); }

    iterator find(const K& in_key) {
        if (!m_pTable) return iterator();
        const typename table_type::IndexResult r = m_pTable->findIndex(in_key);
        return makeIterator(r.second ? m_pTable->iteratorAt(r.first) : m_pTable->end());
    }
    const_iterator find(const K& in_key) const {
        if (!m_pTable) return const_iterator();
        const typename table_type::IndexResult r = m_pTable->findIndex(in_key);
        return makeConstIterator(r.second ? m_pTable->iteratorAt(r.first) : m_pTable->end());
    }

    // (iterator on the entry, true when added).  An existing key keeps its
    // value.  The first insertion creates a table of capacity 1.
    std::pair<iterator, bool> insert(const K& in_key, const V& in_value) { return insertImpl(in_key, in_value); }
    std::pair<iterator, bool> insert(const K& in_key, V&& in_value) { return insertImpl(in_key, std::move(in_value)); }

    // Removes the entry at the position (other iterators may be invalidated:
    // entries of the same cluster can move).  The end iterator, or one of
    // another map, removes nothing.
    void erase(const_iterator in_position) {
        if (m_pTable && in_position.getVector() == &m_pTable->getVector()) m_pTable->erase(in_position.getSlotIterator());
    }
    // Removes the key's entry; false when there was none.
    bool erase(const K& in_key) {
        if (!m_pTable) return false;
        const typename table_type::IndexResult r = m_pTable->findIndex(in_key);
        if (!r.second) return false;
        m_pTable->erase(m_pTable->iteratorAt(r.first));
        return true;
    }

    // Removes every entry; the table and its capacity stay.
    void clear() {
        if (m_pTable) m_pTable->clear();
    }

private:
    iterator makeIterator(const typename table_type::iterator& in_it) { return iterator(in_it, &m_pTable->getVector()); }
    const_iterator makeConstIterator(const typename table_type::const_iterator& in_it) const {
        return const_iterator(in_it, &m_pTable->getVector());
    }

    template <class VArg>
    std::pair<iterator, bool> insertImpl(const K& in_key, VArg&& in_value) {
        if (!m_pTable) m_pTable = newTable();
        const typename table_type::IndexResult r = m_pTable->insert(in_key, std::forward<VArg>(in_value));
        return std::pair<iterator, bool>(makeIterator(m_pTable->iteratorAt(r.first)), r.second);
    }

    template <class... Args>
    static table_type* newTable(Args&&... in_args) {
        void* pMem = DefaultStaticMemAllocator::allocate(sizeof(table_type), getTableAccountName());
        if (!pMem) throw std::bad_alloc();
        try {
            return ::new (pMem) table_type(std::forward<Args>(in_args)...);
        } catch (...) {
            DefaultStaticMemAllocator::deallocate(pMem, sizeof(table_type), getTableAccountName());
            throw;
        }
    }
    static table_type* newTable() { return newTable(std::uint64_t(1)); }

    static void freeTable(table_type* in_pTable) {
        if (!in_pTable) return;
        in_pTable->~table_type();
        DefaultStaticMemAllocator::deallocate(in_pTable, sizeof(table_type), getTableAccountName());
    }

    table_type* m_pTable;
};

} // namespace Telvaro

#endif
