// A tree keyed by sequences of keys (the dotted components of a name, or its
// characters).  Every node holds a value and its children in an LMHashMap
// from one key to the child node.  The root is an ordinary object (often a
// base of its owner); every other node comes from DefaultStaticMemAllocator
// under the account "Trie" and is owned by its parent.
//
// The iterators walk the tree depth-first in pre-order, the root first,
// siblings in the slot order of their parent's table (hash order, not sorted
// order), and keep the path of keys from the root to the current node.
// Every node is visited, also those on the way to a longer key that were
// never given a value of their own: users skip those.
//
// Nothing here locks.
#ifndef TELVARO_TRIE_H
#define TELVARO_TRIE_H

#include <telvaro/Assertion.h>
#include <telvaro/LMHashMap.h>
#include <telvaro/MemAllocator.h>

#include <iterator>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace Telvaro {

template <class K, class V, class Hash = LMHashFcn<K>>
class Trie;

// An edge from a node to one of its children: the parent node and an
// iterator into the parent's children (its slot holds the key and the child
// pointer).  NodeT is the node type, const-qualified for read-only edges.
template <class NodeT, class ChildIt>
class TrieEdgeIteratorT {
public:
    typedef NodeT node_type;
    typedef ChildIt child_iterator;
    typedef typename std::remove_const<NodeT>::type::key_type key_type;

    TrieEdgeIteratorT() : m_pParent(nullptr), m_it() {}
    TrieEdgeIteratorT(NodeT* in_pParent, const ChildIt& in_it) : m_pParent(in_pParent), m_it(in_it) {}
    template <class OtherNode, class OtherIt,
              class = typename std::enable_if<std::is_convertible<OtherNode*, NodeT*>::value &&
                                              std::is_convertible<OtherIt, ChildIt>::value>::type>
    TrieEdgeIteratorT(const TrieEdgeIteratorT<OtherNode, OtherIt>& in_other)
        : m_pParent(in_other.getParent()), m_it(in_other.getChildIterator()) {}

    NodeT* getParent() const { return m_pParent; }
    const ChildIt& getChildIterator() const { return m_it; }

    // At the end of the parent's children (or without a parent).
    bool isEnd() const { return !m_pParent || m_it == m_pParent->getChildren().end(); }
    // The key and the child of the edge; only for an edge that is not at
    // the end.
    const key_type& getKey() const { return m_it->first; }
    NodeT* getChild() const { return m_it->second; }

    // Moves to the parent's next child; false at the end.
    bool increment() {
        if (isEnd()) return false;
        ++m_it;
        return !isEnd();
    }

    template <class OtherNode, class OtherIt>
    bool operator==(const TrieEdgeIteratorT<OtherNode, OtherIt>& in_other) const {
        return m_pParent == in_other.getParent() && m_it == in_other.getChildIterator();
    }
    template <class OtherNode, class OtherIt>
    bool operator!=(const TrieEdgeIteratorT<OtherNode, OtherIt>& in_other) const {
        return !(*this == in_other);
    }

private:
    NodeT* m_pParent;
    ChildIt m_it;
};

template <class K, class V, class Hash = LMHashFcn<K>>
using TrieEdgeIterator = TrieEdgeIteratorT<Trie<K, V, Hash>, typename LMHashMap<K, Trie<K, V, Hash>*, Hash>::iterator>;
template <class K, class V, class Hash = LMHashFcn<K>>
using TrieEdgeConstIterator =
    TrieEdgeIteratorT<const Trie<K, V, Hash>, typename LMHashMap<K, Trie<K, V, Hash>*, Hash>::const_iterator>;

// A position in a trie: the current node (null at the end), the stack of
// edges from the root to it and the path of their keys.  An iterator at the
// root has an empty stack and path; the end iterator has a null node and an
// empty stack and path.  Two iterators are equal when their nodes are equal
// and their stacks hold the same edges.
template <class NodeT, class EdgeT>
class TrieIteratorT {
public:
    typedef NodeT node_type;
    typedef EdgeT edge_type;
    typedef typename std::remove_const<NodeT>::type::key_type key_type;
    typedef typename std::conditional<std::is_const<NodeT>::value,
                                      const typename std::remove_const<NodeT>::type::mapped_type,
                                      typename std::remove_const<NodeT>::type::mapped_type>::type mapped_type;
    typedef std::vector<EdgeT> Stack;
    typedef std::vector<key_type> Path;

    typedef std::forward_iterator_tag iterator_category;
    typedef typename std::remove_const<NodeT>::type value_type;
    typedef std::ptrdiff_t difference_type;
    typedef NodeT* pointer;
    typedef NodeT& reference;

    TrieIteratorT() : m_pNode(nullptr) {}
    // At the given node, taken as the root of the walk.
    explicit TrieIteratorT(NodeT* in_pRoot) : m_pNode(in_pRoot) {}
    template <class OtherNode, class OtherEdge,
              class = typename std::enable_if<std::is_convertible<OtherNode*, NodeT*>::value &&
                                              std::is_convertible<OtherEdge, EdgeT>::value>::type>
    TrieIteratorT(const TrieIteratorT<OtherNode, OtherEdge>& in_other)
        : m_pNode(in_other.getNode()), m_stack(in_other.getStack().begin(), in_other.getStack().end()),
          m_path(in_other.getPath()) {}

    NodeT* getNode() const { return m_pNode; }
    NodeT& operator*() const { return *m_pNode; }
    NodeT* operator->() const { return m_pNode; }
    // The current node's value; only when not at the end.
    mapped_type& getValue() const { return m_pNode->getValue(); }
    const Stack& getStack() const { return m_stack; }
    // One key per edge from the root: the full key of the current node.
    const Path& getPath() const { return m_path; }
    bool isEnd() const { return m_pNode == nullptr; }

    // Steps down the edge when it leaves the current node and is not at the
    // end of its parent's children; false otherwise.
    bool advance(const EdgeT& in_edge) {
        if (!m_pNode || in_edge.isEnd() || in_edge.getParent() != m_pNode) return false;
        stackPush(in_edge);
        return true;
    }

    // Pushes the edge and its key; the edge's child becomes the current
    // node.  An edge at the end is ignored.
    void stackPush(const EdgeT& in_edge) {
        if (in_edge.isEnd()) return;
        m_stack.push_back(in_edge);
        m_path.push_back(in_edge.getKey());
        m_pNode = in_edge.getChild();
    }

    // Pops the top edge and the last key; the current node becomes the child
    // of the new top edge, or null when the stack is now empty.
    void stackPop() {
        if (!m_stack.empty()) {
            m_stack.pop_back();
            m_path.pop_back();
        }
        m_pNode = m_stack.empty() ? nullptr : m_stack.back().getChild();
    }

    // Moves the top edge to its parent's next child, which becomes the
    // current node (the last key of the path follows).  False at the end of
    // the siblings or with an empty stack.
    bool incrementStackTop() {
        if (m_stack.empty()) return false;
        EdgeT& top = m_stack.back();
        if (!top.increment()) return false;
        m_pNode = top.getChild();
        m_path.back() = top.getKey();
        return true;
    }

    // Next node in pre-order: the first child when there is one, else the
    // next sibling of the nearest node on the stack that has one; the end
    // after the last node.  A null child pointer (a broken tree) is passed
    // over, so a walk always ends.
    TrieIteratorT& operator++() {
        if (!m_pNode) {
            m_stack.clear();
            m_path.clear();
            return *this;
        }
        if (!m_pNode->getChildren().empty()) {
            advance(EdgeT(m_pNode, childrenBegin(m_pNode)));
            if (m_pNode) return *this;
        }
        while (!m_stack.empty()) {
            if (incrementStackTop()) {
                if (m_pNode) return *this;
                continue;
            }
            stackPop();
        }
        m_pNode = nullptr;
        return *this;
    }
    TrieIteratorT operator++(int) {
        TrieIteratorT old(*this);
        ++*this;
        return old;
    }

    template <class OtherNode, class OtherEdge>
    bool operator==(const TrieIteratorT<OtherNode, OtherEdge>& in_other) const {
        if (m_pNode != in_other.getNode() || m_stack.size() != in_other.getStack().size()) return false;
        for (std::size_t i = 0; i < m_stack.size(); ++i) {
            if (m_stack[i] != in_other.getStack()[i]) return false;
        }
        return true;
    }
    template <class OtherNode, class OtherEdge>
    bool operator!=(const TrieIteratorT<OtherNode, OtherEdge>& in_other) const {
        return !(*this == in_other);
    }

private:
    static typename EdgeT::child_iterator childrenBegin(NodeT* in_pNode) { return in_pNode->getChildrenForWalk().begin(); }

    NodeT* m_pNode;
    Stack m_stack;
    Path m_path;
};

template <class K, class V, class Hash = LMHashFcn<K>>
using TrieIterator = TrieIteratorT<Trie<K, V, Hash>, TrieEdgeIterator<K, V, Hash>>;
template <class K, class V, class Hash = LMHashFcn<K>>
using TrieConstIterator = TrieIteratorT<const Trie<K, V, Hash>, TrieEdgeConstIterator<K, V, Hash>>;

template <class K, class V, class Hash>
class Trie {
public:
    typedef K key_type;
    typedef V mapped_type;
    typedef LMHashMap<K, Trie*, Hash> children_type;
    typedef typename children_type::value_type child_entry;
    typedef TrieEdgeIterator<K, V, Hash> edge_iterator;
    typedef TrieEdgeConstIterator<K, V, Hash> const_edge_iterator;
    typedef TrieIterator<K, V, Hash> iterator;
    typedef TrieConstIterator<K, V, Hash> const_iterator;

    static const char* getNodeAccountName() { return "Trie"; }

    // Default value, no children (and no children table).
    Trie() : m_value(), m_children() {}
    explicit Trie(const V& in_value) : m_value(in_value), m_children() {}

    // Deep copy: the value, and the children table with the same capacity
    // and slots, each child replaced by a copy of its own.
    Trie(const Trie& in_other) : m_value(in_other.m_value), m_children(in_other.m_children) {
        // The copied table still points at the source's children: detach
        // them all first, so a failure part-way never frees a source node.
        for (typename children_type::iterator it = m_children.begin(); it != m_children.end(); ++it) {
            it->second = nullptr;
        }
        bool bNull = false;
        try {
            typename children_type::const_iterator src = in_other.m_children.begin();
            for (typename children_type::iterator it = m_children.begin(); it != m_children.end(); ++it, ++src) {
                Trie* const pSourceChild = src->second;
                TELVARO_ASSERT(pSourceChild != nullptr);
                if (pSourceChild) it->second = copyNode(*pSourceChild);
                else bNull = true;
            }
        } catch (...) {
            destroyChildren();
            throw;
        }
        if (bNull) removeNullChildren();
    }

    ~Trie() { destroyChildren(); }

    // Makes this tree equal to the source while keeping the nodes it shares
    // with it: children whose key the source also has are assigned
    // recursively, the others destroyed; the source's other children are
    // copied in.  A null child pointer in either tree is an assertion
    // failure that stops the assignment where it is.  Assigning a tree that
    // lies inside this one (or contains it) goes through a copy of it.
    Trie& operator=(const Trie& in_other) {
        if (this == &in_other) return *this;
        if (contains(&in_other) || in_other.contains(this)) {
            const Trie copy(in_other);
            assignFrom(copy);
        } else {
            assignFrom(in_other);
        }
        return *this;
    }

    // Destroys every child; the children table keeps its capacity and this
    // node's value is not touched.
    void clear() {
        destroyChildren();
        m_children.clear();
    }

    const V& getValue() const { return m_value; }
    V& getValue() { return m_value; }
    void setValue(const V& in_value) { m_value = in_value; }

    // The children: key to child node.  Read-only: the tree is changed
    // through the operations of this class only.
    const children_type& getChildren() const { return m_children; }

    // The child for a key, or null.
    Trie* findChild(const K& in_key) {
        typename children_type::iterator it = m_children.find(in_key);
        return it == m_children.end() ? nullptr : it->second;
    }
    const Trie* findChild(const K& in_key) const {
        typename children_type::const_iterator it = m_children.find(in_key);
        return it == m_children.end() ? nullptr : it->second;
    }

    // Edges to the children: the first in slot order, the end, and the one
    // for a key (the end when there is none).
    edge_iterator edgesBegin() { return edge_iterator(this, m_children.begin()); }
    const_edge_iterator edgesBegin() const { return const_edge_iterator(this, m_children.begin()); }
    edge_iterator edgesEnd() { return edge_iterator(this, m_children.end()); }
    const_edge_iterator edgesEnd() const { return const_edge_iterator(this, m_children.end()); }
    edge_iterator findEdge(const K& in_key) { return edge_iterator(this, m_children.find(in_key)); }
    const_edge_iterator findEdge(const K& in_key) const { return const_edge_iterator(this, m_children.find(in_key)); }

    // The node at the end of a key range (this node for an empty range), or
    // null when some key is missing.
    template <class It>
    Trie* findNode(It in_first, It in_last) {
        Trie* pNode = this;
        for (; pNode && in_first != in_last; ++in_first) pNode = pNode->findChild(*in_first);
        return pNode;
    }
    template <class It>
    const Trie* findNode(It in_first, It in_last) const {
        const Trie* pNode = this;
        for (; pNode && in_first != in_last; ++in_first) pNode = pNode->findChild(*in_first);
        return pNode;
    }

    // An iterator on the node at the end of a key range, with its stack and
    // path (so the walk can go on from there), or the end iterator.
    template <class It>
    iterator find(It in_first, It in_last) {
        return findImpl<iterator, edge_iterator>(this, in_first, in_last);
    }
    template <class It>
    const_iterator find(It in_first, It in_last) const {
        return findImpl<const_iterator, const_edge_iterator>(this, in_first, in_last);
    }

    // Pre-order walk of the whole tree from this node.
    iterator begin() { return iterator(this); }
    const_iterator begin() const { return const_iterator(this); }
    iterator end() { return iterator(); }
    const_iterator end() const { return const_iterator(); }

    // Adds a child for the key holding a copy of the value.  When the key is
    // already there nothing changes (the child keeps its value).  Returns the
    // edge to the child and whether it was added.
    std::pair<edge_iterator, bool> insert(const K& in_key, const V& in_value) {
        std::pair<typename children_type::iterator, bool> r = m_children.insert(in_key, static_cast<Trie*>(nullptr));
        if (r.second) {
            try {
                r.first->second = newNode(in_value);
            } catch (...) {
                m_children.erase(r.first);
                throw;
            }
        }
        return std::pair<edge_iterator, bool>(edge_iterator(this, r.first), r.second);
    }

    // Follows or creates one child per key of the range; nodes created on
    // the way hold the default value.  The final node gets the value only
    // when this call created it: an existing node keeps its value (callers
    // that mean to set it assign it when the flag is false).  An empty range
    // sets nothing and gives (iterator on this node, false).
    template <class It>
    std::pair<iterator, bool> insert(It in_first, It in_last, const V& in_value) {
        iterator it(this);
        bool bInserted = false;
        while (in_first != in_last) {
            const K& key = *in_first;
            ++in_first;
            std::pair<edge_iterator, bool> r = it.getNode()->insert(key, in_first == in_last ? in_value : V());
            if (!r.first.getChild()) return brokenChild<iterator>();
            it.advance(r.first);
            bInserted = r.second;
        }
        return std::pair<iterator, bool>(it, bInserted);
    }

    // The same walk without building an iterator: (final node, whether this
    // call created it); (this node, false) for an empty range.
    template <class It>
    std::pair<Trie*, bool> fastInsert(It in_first, It in_last, const V& in_value) {
        Trie* pNode = this;
        bool bInserted = false;
        while (in_first != in_last) {
            const K& key = *in_first;
            ++in_first;
            std::pair<edge_iterator, bool> r = pNode->insert(key, in_first == in_last ? in_value : V());
            pNode = r.first.getChild();
            if (!pNode) return brokenChild<Trie*>();
            bInserted = r.second;
        }
        return std::pair<Trie*, bool>(pNode, bInserted);
    }

    // Destroys the entry's child node and frees it under "Trie"; the entry
    // keeps a null pointer.
    static void destroyChild(child_entry& in_entry) {
        if (in_entry.second) {
            deleteNode(in_entry.second);
            in_entry.second = nullptr;
        }
    }

private:
    template <class NodeT, class EdgeT>
    friend class TrieIteratorT;

    // For the iterators: the children with writable slot iterators.
    children_type& getChildrenForWalk() { return m_children; }
    const children_type& getChildrenForWalk() const { return m_children; }

    template <class Result>
    static std::pair<Result, bool> brokenChild() {
        const bool bChildPresent = false;
        TELVARO_ASSERT(bChildPresent);
        return std::pair<Result, bool>(Result(), false);
    }

    template <class ItT, class EdgeT, class NodeT, class It>
    static ItT findImpl(NodeT* in_pRoot, It in_first, It in_last) {
        ItT it(in_pRoot);
        for (; in_first != in_last; ++in_first) {
            auto& children = it.getNode()->getChildrenForWalk();
            auto child = children.find(*in_first);
            if (child == children.end() || !child->second) return ItT();
            it.stackPush(EdgeT(it.getNode(), child));
        }
        return it;
    }

    static Trie* newNode(const V& in_value) {
        void* pMem = DefaultStaticMemAllocator::allocate(sizeof(Trie), getNodeAccountName());
        if (!pMem) throw std::bad_alloc();
        try {
            return ::new (pMem) Trie(in_value);
        } catch (...) {
            DefaultStaticMemAllocator::deallocate(pMem, sizeof(Trie), getNodeAccountName());
            throw;
        }
    }

    static Trie* copyNode(const Trie& in_source) {
        void* pMem = DefaultStaticMemAllocator::allocate(sizeof(Trie), getNodeAccountName());
        if (!pMem) throw std::bad_alloc();
        try {
            return ::new (pMem) Trie(in_source);
        } catch (...) {
            DefaultStaticMemAllocator::deallocate(pMem, sizeof(Trie), getNodeAccountName());
            throw;
        }
    }

    static void deleteNode(Trie* in_pNode) {
        in_pNode->~Trie();
        DefaultStaticMemAllocator::deallocate(in_pNode, sizeof(Trie), getNodeAccountName());
    }

    void destroyChildren() {
        for (typename children_type::iterator it = m_children.begin(); it != m_children.end(); ++it) {
            destroyChild(*it);
        }
    }

    // Erases entries whose child pointer is null, scanning again from the
    // first slot after each erasure (an erasure may move later entries).
    void removeNullChildren() {
        bool bFound = true;
        while (bFound) {
            bFound = false;
            for (typename children_type::iterator it = m_children.begin(); it != m_children.end(); ++it) {
                if (!it->second) {
                    m_children.erase(it);
                    bFound = true;
                    break;
                }
            }
        }
    }

    // True when the node lies in this tree (this node included).
    bool contains(const Trie* in_pNode) const {
        for (const_iterator it = begin(); it != end(); ++it) {
            if (it.getNode() == in_pNode) return true;
        }
        return false;
    }

    // The assignment proper, for trees known not to overlap.  False when a
    // null child pointer stopped it.
    bool assignFrom(const Trie& in_other) {
        m_value = in_other.m_value;
        bool bComplete = true;
        bool bNulled = false;
        for (typename children_type::iterator it = m_children.begin(); it != m_children.end(); ++it) {
            Trie* const pOwnChild = it->second;
            if (!pOwnChild) {
                TELVARO_ASSERT(pOwnChild != nullptr);
                bComplete = false;
                bNulled = true;
                break;
            }
            typename children_type::const_iterator src = in_other.m_children.find(it->first);
            if (src == in_other.m_children.end()) {
                destroyChild(*it);
                bNulled = true;
                continue;
            }
            Trie* const pSourceChild = src->second;
            if (!pSourceChild) {
                TELVARO_ASSERT(pSourceChild != nullptr);
                bComplete = false;
                break;
            }
            if (!pOwnChild->assignFrom(*pSourceChild)) {
                bComplete = false;
                break;
            }
        }
        // Entries of destroyed children go even when the assignment stops,
        // so the tree never keeps a null child.
        if (bNulled) removeNullChildren();
        if (!bComplete) return false;
        for (typename children_type::const_iterator src = in_other.m_children.begin(); src != in_other.m_children.end();
             ++src) {
            Trie* const pSourceChild = src->second;
            if (!pSourceChild) {
                TELVARO_ASSERT(pSourceChild != nullptr);
                return false;
            }
            if (m_children.find(src->first) != m_children.end()) continue;
            Trie* pCopy = copyNode(*pSourceChild);
            try {
                m_children.insert(src->first, pCopy);
            } catch (...) {
                deleteNode(pCopy);
                throw;
            }
        }
        return true;
    }

    V m_value;
    children_type m_children;
};

} // namespace Telvaro

#endif
