// A map from unique keys to values that iterates in insertion order: a
// vector of owned key-value pairs, in insertion order, and a hash index from
// key to position.  Copying the container copies every entry.  No lock.
//
// Positions stay valid while nothing is inserted or cleared; iterators are
// positions (HashMapVectorIterator), compared with end().
#ifndef TELVARO_HASHMAPVECTOR_H
#define TELVARO_HASHMAPVECTOR_H

#include <telvaro/CopiedObjPtr.h>

#include <cstddef>
#include <functional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace Telvaro {

template <class K, class V, class H = std::hash<K>>
class HashMapVector;

// A position in the entry vector of a HashMapVector.
template <class K, class V, class H = std::hash<K>>
class HashMapVectorIterator {
public:
    typedef std::pair<K, V> value_type;

    HashMapVectorIterator() : m_pContainer(nullptr), m_uiIndex(0) {}
    HashMapVectorIterator(HashMapVector<K, V, H>* in_pContainer, size_t in_uiIndex)
        : m_pContainer(in_pContainer), m_uiIndex(in_uiIndex) {}

    value_type& operator*() const { return m_pContainer->at(m_uiIndex); }
    value_type* operator->() const { return &m_pContainer->at(m_uiIndex); }
    HashMapVectorIterator& operator++() {
        ++m_uiIndex;
        return *this;
    }
    HashMapVectorIterator& operator--() {
        --m_uiIndex;
        return *this;
    }
    bool operator==(const HashMapVectorIterator& in_other) const {
        return m_pContainer == in_other.m_pContainer && m_uiIndex == in_other.m_uiIndex;
    }
    bool operator!=(const HashMapVectorIterator& in_other) const { return !(*this == in_other); }
    // The position in insertion order.
    size_t getIndex() const { return m_uiIndex; }

private:
    HashMapVector<K, V, H>* m_pContainer;
    size_t m_uiIndex;
};

template <class K, class V, class H>
class HashMapVector {
public:
    typedef std::pair<K, V> value_type;
    typedef HashMapVectorIterator<K, V, H> iterator;
    typedef CopiedObjPtr<value_type> EntryPtr;
    typedef std::vector<EntryPtr> EntryVector;
    typedef std::unordered_map<K, size_t, H> IndexMap;

    HashMapVector() : m_vEntries(), m_index(100) {}
    HashMapVector(const HashMapVector& in_other) = default;
    HashMapVector& operator=(const HashMapVector& in_other) {
        if (this == &in_other) return *this;
        // Entries already there are assigned in place, the others copied.
        m_vEntries.resize(in_other.m_vEntries.size());
        for (size_t i = 0; i < m_vEntries.size(); ++i) m_vEntries[i] = in_other.m_vEntries[i];
        m_index = in_other.m_index;
        return *this;
    }

    // A new key appends a copy of the pair (true); an existing key leaves
    // its entry untouched and answers it with false.
    std::pair<iterator, bool> insert(const value_type& in_value) {
        typename IndexMap::const_iterator found = m_index.find(in_value.first);
        if (found != m_index.end()) return std::make_pair(iterator(this, found->second), false);
        m_vEntries.push_back(EntryPtr(new value_type(in_value)));
        m_index.insert(typename IndexMap::value_type(in_value.first, m_vEntries.size() - 1));
        return std::make_pair(iterator(this, m_vEntries.size() - 1), true);
    }
    std::pair<iterator, bool> insert(const K& in_key, const V& in_value) { return insert(value_type(in_key, in_value)); }

    // Removes the entry of that key (the later entries move up by one);
    // false when absent.
    bool erase(const K& in_key) {
        typename IndexMap::iterator found = m_index.find(in_key);
        if (found == m_index.end()) return false;
        const size_t uiIndex = found->second;
        m_index.erase(found);
        m_vEntries.erase(m_vEntries.begin() + static_cast<std::ptrdiff_t>(uiIndex));
        for (typename IndexMap::iterator it = m_index.begin(); it != m_index.end(); ++it)
            if (it->second > uiIndex) --it->second;
        return true;
    }

    iterator find(const K& in_key) {
        typename IndexMap::const_iterator found = m_index.find(in_key);
        return found == m_index.end() ? end() : iterator(this, found->second);
    }
    // The position of the key in insertion order, or size() when absent.
    size_t indexOf(const K& in_key) const {
        typename IndexMap::const_iterator found = m_index.find(in_key);
        return found == m_index.end() ? m_vEntries.size() : found->second;
    }
    iterator begin() { return iterator(this, 0); }
    iterator end() { return iterator(this, m_vEntries.size()); }

    value_type& at(size_t in_uiIndex) { return *m_vEntries.at(in_uiIndex); }
    const value_type& at(size_t in_uiIndex) const { return *m_vEntries.at(in_uiIndex); }
    size_t size() const { return m_vEntries.size(); }
    bool empty() const { return m_vEntries.empty(); }
    void clear() {
        m_vEntries.clear();
        m_index.clear();
    }

private:
    EntryVector m_vEntries;
    IndexMap m_index;
};

} // namespace Telvaro

#endif
