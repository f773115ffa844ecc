/*
 * Tests Trie, mostly as Trie<std::string, int> keyed by the dot-separated parts of names. split
 * and join convert between names and key lists, and put inserts or overwrites a value. walk and
 * contents flatten a tree through its pre-order iterator, while referenceWalk rebuilds that order
 * by recursing over getChildren, so the iterator can be checked against it. The TrieTest fixture
 * fills a sample tree from SAMPLE_NAMES. The tests cover insert, fastInsert, the iterator's
 * primitives, copying, merging assignment (including overlapping and broken sources), clear, and
 * the memory charged to allocator accounts.
 */
#include <telvaro/AccountMemAllocator.h>
#include <telvaro/MemAllocator.h>
#include <telvaro/Trie.h>

#include "LogCapture.h"
#include "MemAccounting.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

using namespace Telvaro;
using Telvaro::Test::LogCapture;

namespace {

typedef Trie<std::string, int> StrTrie;
typedef std::vector<std::string> Keys;

// "a.b.c" -> {"a", "b", "c"}; "" -> {}
Keys split(const std::string& in_strName) {
    Keys keys;
    // Parts can be empty: "a..b" -> {"a", "", "b"}, while a trailing dot adds nothing: "a." ->
    // {"a"}.
    if (in_strName.empty()) return keys;
    std::istringstream in(in_strName);
    std::string strPart;
    while (std::getline(in, strPart, '.')) keys.push_back(strPart);
    return keys;
}

std::string join(const Keys& in_keys) {
    std::string strName;
    // {"a", "b"} -> "a.b"; the empty key list, the root's path, gives "".
    for (std::size_t i = 0; i < in_keys.size(); ++i) strName += (i ? "." : "") + in_keys[i];
    return strName;
}

void put(StrTrie& in_trie, const std::string& in_strName, int in_iValue) {
    const Keys keys = split(in_strName);
    std::pair<StrTrie::iterator, bool> r = in_trie.insert(keys.begin(), keys.end(), in_iValue);
    // insert leaves an existing node's value alone, so put overwrites it itself when nothing was
    // inserted.
    if (!r.second && r.first.getNode()) r.first.getNode()->setValue(in_iValue);
}

// Every node as "dotted.path=value" in pre-order.
std::vector<std::string> walk(const StrTrie& in_trie) {
    std::vector<std::string> result;
    for (StrTrie::const_iterator it = in_trie.begin(); it != in_trie.end(); ++it) {
        // The root's path is empty, so it appears as "=value".
        result.push_back(join(it.getPath()) + "=" + std::to_string(it.getValue()));
    }
    return result;
}

// Name -> value of every node, for content comparisons independent of order.
std::map<std::string, int> contents(const StrTrie& in_trie) {
    std::map<std::string, int> result;
    for (StrTrie::const_iterator it = in_trie.begin(); it != in_trie.end(); ++it) {
        result[join(it.getPath())] = it.getValue();
    }
    return result;
}

// The pre-order walk computed independently: recursion over each node's
// children in slot order.
void referenceWalk(const StrTrie& in_node, Keys& io_path, std::vector<std::string>& out) {
    // The node itself comes first, then each child in turn. io_path is pushed and popped so that
    // it always holds the current node's path.
    out.push_back(join(io_path) + "=" + std::to_string(in_node.getValue()));
    for (const auto& child : in_node.getChildren()) {
        io_path.push_back(child.first);
        referenceWalk(*child.second, io_path, out);
        io_path.pop_back();
    }
}

using Telvaro::Test::accountBalance;
using Telvaro::Test::rerunWithAccounting;

// Names share prefixes, and "voxmantle.infra.coreDump.writeOnCrash" is both a valued node and the
// parent of ".path".
const char* const SAMPLE_NAMES[] = {
    "voxmantle.infra.abortOnAssert",
    "voxmantle.infra.coreDump.writeOnCrash",
    "voxmantle.infra.coreDump.writeOnCrash.path",
    "voxmantle.python.sys.path",
    "voxmantle.python.useChecker",
    "log4cplus.rootLogger",
    "log4cplus.appender.A.layout",
    "a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m",
};

class TrieTest : public ::testing::Test {
protected:
    TrieTest() {
        int i = 1;
        // Values follow list order from 1, e.g. "voxmantle.infra.abortOnAssert" = 1; nodes created
        // only on the way keep the default 0.
        for (const char* szName : SAMPLE_NAMES) put(m_sample, szName, i++);
    }
    StrTrie m_sample;
};

// ---------------------------------------------------------------------------
// Insertion

TEST(TrieInsertTest, OneKey) {
    StrTrie root;
    // A new node has no children table allocated.
    EXPECT_EQ(nullptr, root.getChildren().getTable());
    // Inserting one key returns an edge_iterator giving parent, key and child.
    std::pair<StrTrie::edge_iterator, bool> r = root.insert("a", 5);
    EXPECT_TRUE(r.second);
    EXPECT_EQ(&root, r.first.getParent());
    EXPECT_EQ("a", r.first.getKey());
    EXPECT_EQ(5, r.first.getChild()->getValue());
    EXPECT_EQ(nullptr, r.first.getChild()->getChildren().getTable());  // leaves hold no table

    StrTrie* pChild = r.first.getChild();
    // A repeated key returns the existing child and does not overwrite its 5 with 6.
    r = root.insert("a", 6);
    EXPECT_FALSE(r.second);
    EXPECT_EQ(pChild, r.first.getChild());
    EXPECT_EQ(5, pChild->getValue());
    EXPECT_EQ(pChild, root.findChild("a"));
    EXPECT_EQ(nullptr, root.findChild("b"));
}

TEST(TrieInsertTest, RangeCreatesTheWayWithDefaultValues) {
    // The constructor argument sets only this root's value; nodes created on the way get the
    // default 0, neither -7 nor 9.
    StrTrie root(-7);
    const Keys keys = split("x.y.z");
    std::pair<StrTrie::iterator, bool> r = root.insert(keys.begin(), keys.end(), 9);
    EXPECT_TRUE(r.second);
    EXPECT_EQ(keys, r.first.getPath());
    EXPECT_EQ(9, r.first.getValue());
    // One stack entry per edge on the path, root excluded: 3 for "x.y.z".
    EXPECT_EQ(3u, r.first.getStack().size());
    EXPECT_EQ(-7, root.getValue());
    EXPECT_EQ(0, root.findChild("x")->getValue());
    EXPECT_EQ(0, root.findChild("x")->findChild("y")->getValue());
    EXPECT_EQ(r.first.getNode(), root.findNode(keys.begin(), keys.end()));
}

// Whichever way the final node is reached, an existing node keeps its value
// and an empty range sets nothing.
TEST(TrieInsertTest, ExistingFinalNodeKeepsItsValue) {
    // The same checks run through insert and through fastInsert.
    for (bool bFast : {false, true}) {
        StrTrie root(1);
        const Keys deep = split("x.y.z");
        const Keys middle = split("x.y");
        const Keys none;
        auto insert = [&](const Keys& in_keys, int in_iValue) -> std::pair<StrTrie*, bool> {
            if (bFast) return root.fastInsert(in_keys.begin(), in_keys.end(), in_iValue);
            std::pair<StrTrie::iterator, bool> r = root.insert(in_keys.begin(), in_keys.end(), in_iValue);
            EXPECT_EQ(in_keys, r.first.getPath());
            return std::make_pair(r.first.getNode(), r.second);
        };

        std::pair<StrTrie*, bool> r = insert(deep, 3);
        EXPECT_TRUE(r.second);
        EXPECT_EQ(3, r.first->getValue());

        r = insert(deep, 4);
        EXPECT_FALSE(r.second) << "fast=" << bFast;
        EXPECT_EQ(3, r.first->getValue());

        r = insert(middle, 8);  // created on the way with the default value
        EXPECT_FALSE(r.second);
        EXPECT_EQ(0, r.first->getValue());

        // An empty range resolves to the root itself and reports nothing inserted.
        r = insert(none, 5);
        EXPECT_FALSE(r.second);
        EXPECT_EQ(&root, r.first);
        EXPECT_EQ(1, root.getValue());
    }
}

TEST(TrieInsertTest, CharacterKeys) {
    Trie<char, std::string> root;
    const std::string strName = "ab\xe9";
    root.insert(strName.begin(), strName.end(), std::string("value"));
    // The prefix already exists, so fastInsert does not set "prefix" on it.
    root.fastInsert(strName.begin(), strName.begin() + 2, std::string("prefix"));
    const Trie<char, std::string>* pNode = root.findNode(strName.begin(), strName.end());
    ASSERT_NE(nullptr, pNode);
    EXPECT_EQ("value", pNode->getValue());
    EXPECT_EQ("", root.findChild('a')->getValue());
    EXPECT_EQ("", root.findChild('a')->findChild('b')->getValue());  // existed: not set
    auto it = root.find(strName.begin(), strName.end());
    EXPECT_EQ(std::vector<char>(strName.begin(), strName.end()), it.getPath());
    const std::string strMissing = "ax";
    // A path that is not in the tree finds end().
    EXPECT_TRUE(root.find(strMissing.begin(), strMissing.end()) == root.end());
}

// ---------------------------------------------------------------------------
// Iteration

TEST(TrieIteratorTest, PreOrderWithPaths) {
    StrTrie root;
    put(root, "a.b", 2);
    put(root, "a.c", 3);
    std::vector<Keys> paths;
    std::vector<const StrTrie*> nodes;
    for (StrTrie::iterator it = root.begin(); it != root.end(); ++it) {
        paths.push_back(it.getPath());
        nodes.push_back(it.getNode());
    }
    const StrTrie* pA = root.findChild("a");
    // The root, "a", "a.b" and "a.c".
    ASSERT_EQ(4u, paths.size());
    EXPECT_EQ(Keys(), paths[0]);
    EXPECT_EQ(&root, nodes[0]);
    EXPECT_EQ(Keys({"a"}), paths[1]);
    EXPECT_EQ(pA, nodes[1]);
    // The children of "a" come in the slot order of its table.
    auto child = pA->getChildren().begin();
    EXPECT_EQ(Keys({"a", child->first}), paths[2]);
    EXPECT_EQ(child->second, nodes[2]);
    ++child;
    EXPECT_EQ(Keys({"a", child->first}), paths[3]);
    EXPECT_EQ(child->second, nodes[3]);
}

TEST_F(TrieTest, WalkVisitsEveryNodeInPreOrder) {
    std::vector<std::string> expected;
    Keys path;
    referenceWalk(m_sample, path, expected);
    EXPECT_EQ(expected, walk(m_sample));
    // The root, 10 nodes under "voxmantle" (itself included), 5 under
    // "log4cplus", 13 one-letter names.
    EXPECT_EQ(1u + 10 + 5 + 13, expected.size());
    for (StrTrie::iterator it = m_sample.begin(); it != m_sample.end(); ++it) {
        EXPECT_EQ(it.getNode(), m_sample.findNode(it.getPath().begin(), it.getPath().end()));
        // At every node the stack depth equals the path length.
        EXPECT_EQ(it.getPath().size(), it.getStack().size());
    }
}

TEST_F(TrieTest, WalkCanStartAtAFoundNode) {
    const Keys prefix = split("voxmantle.infra");
    // The cast selects the const find, which returns a const_iterator.
    StrTrie::const_iterator it = static_cast<const StrTrie&>(m_sample).find(prefix.begin(), prefix.end());
    ASSERT_FALSE(it.isEnd());
    EXPECT_EQ(prefix, it.getPath());
    // Going on from there walks the rest of the tree after "voxmantle.infra".
    std::vector<std::string> rest;
    // Incrementing from a found node goes on through the whole tree's pre-order, not only that
    // node's subtree, because its stack starts at the root.
    for (; it != m_sample.end(); ++it) rest.push_back(join(it.getPath()));
    std::vector<std::string> all;
    for (StrTrie::const_iterator all_it = m_sample.begin(); all_it != m_sample.end(); ++all_it) {
        all.push_back(join(all_it.getPath()));
    }
    const auto start = std::find(all.begin(), all.end(), "voxmantle.infra");
    ASSERT_NE(all.end(), start);
    EXPECT_EQ(std::vector<std::string>(start, all.end()), rest);
}

TEST_F(TrieTest, IteratorPrimitives) {
    StrTrie::iterator it = m_sample.begin();
    StrTrie* pVox = m_sample.findChild("voxmantle");
    ASSERT_NE(nullptr, pVox);
    const StrTrie::edge_iterator toVox = m_sample.findEdge("voxmantle");
    const StrTrie::edge_iterator fromVox = pVox->findEdge("infra");

    // advance needs an edge leaving the current node; the iterator is at the root, and fromVox
    // leaves "voxmantle".
    EXPECT_FALSE(it.advance(fromVox)) << "edge does not leave the current node";
    EXPECT_FALSE(it.advance(m_sample.edgesEnd()));
    // A default-made iterator is the end and cannot advance.
    EXPECT_FALSE(StrTrie::iterator().advance(toVox));
    EXPECT_TRUE(it.advance(toVox));
    EXPECT_EQ(pVox, it.getNode());
    EXPECT_TRUE(it.advance(fromVox));
    EXPECT_EQ(Keys({"voxmantle", "infra"}), it.getPath());

    StrTrie::iterator same = m_sample.begin();
    same.advance(toVox);
    same.advance(fromVox);
    EXPECT_TRUE(same == it);
    // stackPop drops the last edge, moving to the parent; popping the last edge leaves an empty
    // stack.
    same.stackPop();
    EXPECT_FALSE(same == it);
    EXPECT_EQ(pVox, same.getNode());
    EXPECT_EQ(Keys({"voxmantle"}), same.getPath());
    same.stackPop();
    EXPECT_EQ(nullptr, same.getNode());  // an empty stack is the end
    EXPECT_TRUE(same == m_sample.end());

    // incrementStackTop walks the siblings and keeps the path in step.
    StrTrie::iterator sib = m_sample.begin();
    // incrementStackTop moves the top edge to the next sibling and returns false after the last
    // one.
    sib.advance(m_sample.edgesBegin());
    std::size_t uiSiblings = 1;
    while (sib.incrementStackTop()) {
        ++uiSiblings;
        EXPECT_EQ(sib.getNode(), m_sample.findChild(sib.getPath().back()));
    }
    EXPECT_EQ(m_sample.getChildren().size(), uiSiblings);
    // An iterator made at the root has an empty stack, so there is no top edge to move.
    EXPECT_FALSE(StrTrie::iterator(&m_sample).incrementStackTop());

    StrTrie::iterator end = m_sample.end();
    // Incrementing the end leaves it the end.
    ++end;
    EXPECT_TRUE(end == m_sample.end());

    // The same position through the read-only iterator.
    StrTrie::const_iterator constIt = it;
    EXPECT_TRUE(constIt == it);
    EXPECT_EQ(it.getPath(), constIt.getPath());
}

TEST(TrieIteratorTest, LoneRoot) {
    StrTrie root(4);
    StrTrie::iterator it = root.begin();
    EXPECT_EQ(&root, it.getNode());
    EXPECT_TRUE(it.getPath().empty());
    ++it;
    EXPECT_TRUE(it == root.end());
}

// ---------------------------------------------------------------------------
// Copy, assignment, clear

TEST_F(TrieTest, CopyIsDeepWithTheSameLayout) {
    StrTrie copy(m_sample);
    EXPECT_EQ(walk(m_sample), walk(copy));
    StrTrie::const_iterator a = static_cast<const StrTrie&>(m_sample).begin();
    StrTrie::const_iterator b = static_cast<const StrTrie&>(copy).begin();
    for (; a != m_sample.end(); ++a, ++b) {
        ASSERT_NE(copy.end(), b);
        EXPECT_NE(a.getNode(), b.getNode());
        // Equal capacities give the same slot order, so both walks visit the nodes in the same
        // order.
        EXPECT_EQ(a.getNode()->getChildren().capacity(), b.getNode()->getChildren().capacity());
    }
    put(copy, "voxmantle.infra.abortOnAssert", 100);
    put(copy, "new.name", 1);
    const Keys keys = split("voxmantle.infra.abortOnAssert");
    EXPECT_EQ(1, m_sample.findNode(keys.begin(), keys.end())->getValue());
    EXPECT_EQ(nullptr, m_sample.findChild("new"));
}

TEST_F(TrieTest, AssignmentMergesKeepingSharedNodes) {
    StrTrie target;
    put(target, "voxmantle.infra.abortOnAssert", 50);
    put(target, "voxmantle.gone", 51);
    put(target, "gone.too", 52);
    StrTrie* pVox = target.findChild("voxmantle");

    // Assignment merges: a node under a key found in both trees is assigned in place, keys found
    // only in the target are removed, and keys found only in the source get new nodes.
    target = m_sample;
    EXPECT_EQ(contents(m_sample), contents(target));
    EXPECT_EQ(pVox, target.findChild("voxmantle")) << "a node under a shared key is assigned, not replaced";
    EXPECT_EQ(nullptr, target.findChild("gone"));
    EXPECT_EQ(nullptr, pVox->findChild("gone"));
    // "log4cplus" exists only in the source, so its node is newly allocated.
    EXPECT_NE(m_sample.findChild("log4cplus"), target.findChild("log4cplus"));
}

TEST_F(TrieTest, AssignmentEdgeCases) {
    const std::map<std::string, int> before = contents(m_sample);
    m_sample = m_sample;
    EXPECT_EQ(before, contents(m_sample));

    StrTrie copy(m_sample);
    // Assigning a new tree removes every child and takes that tree's root value.
    copy = StrTrie(9);
    EXPECT_EQ(0u, copy.getChildren().size());
    EXPECT_EQ(9, copy.getValue());
}

// Assigning a subtree of a tree to the tree (or the tree to one of its
// subtrees) must not read nodes the assignment has already destroyed.
TEST_F(TrieTest, AssignmentBetweenOverlappingTrees) {
    const Keys path = split("voxmantle.infra");
    // The expected result is copied before the tree changes.
    StrTrie expectedDown(*m_sample.findNode(path.begin(), path.end()));
    // The source is a subtree of the target being assigned.
    m_sample = *m_sample.findNode(path.begin(), path.end());
    EXPECT_EQ(contents(expectedDown), contents(m_sample));

    StrTrie tree;
    put(tree, "a.b.c", 1);
    put(tree, "a.x", 2);
    put(tree, "d", 3);
    const StrTrie expectedUp(tree);
    StrTrie* pA = tree.findChild("a");
    *pA = tree;
    std::map<std::string, int> expected;
    // The expected paths move under "a": "" -> "a", "a.b.c" -> "a.a.b.c", "d" -> "a.d".
    for (const auto& e : contents(expectedUp)) expected[e.first.empty() ? "a" : "a." + e.first] = e.second;
    std::map<std::string, int> actual;
    for (const auto& e : contents(tree)) {
        // Only paths beginning with "a" are kept, which leaves out the top-level "d".
        if (e.first.compare(0, 1, "a") == 0) actual[e.first] = e.second;
    }
    EXPECT_EQ(expected, actual);
}

TEST_F(TrieTest, NullChildStopsTheAssignment) {
    StrTrie source;
    put(source, "p.q", 1);
    put(source, "r", 2);
    // A broken source: the child pointer of "r" is null.
    auto& children = const_cast<StrTrie::children_type&>(source.getChildren());
    StrTrie* pR = children.find("r")->second;
    children.find("r")->second = nullptr;

    StrTrie target;
    put(target, "gone", 7);
    LogCapture capture;
    target = source;
    EXPECT_TRUE(capture.contains("voxmantle.infra.Assertion", "Assertion failed (pSourceChild != nullptr)",
                                 ERROR_LOG_LEVEL))
        << capture.dump();
    // What was done stays done, and no null child is left behind.
    EXPECT_EQ(nullptr, target.findChild("gone"));
    for (const auto& child : target.getChildren()) EXPECT_NE(nullptr, child.second);
    // The source child with the null pointer produces no child in the target.
    EXPECT_EQ(nullptr, target.findChild("r"));

    // The child is put back so that source again holds it when it is destroyed.
    children.find("r")->second = pR;
}

TEST_F(TrieTest, ClearKeepsTheRootValueAndTable) {
    m_sample.setValue(77);
    // clear keeps the root's table capacity as well as its value.
    const std::uint64_t uiCapacity = m_sample.getChildren().capacity();
    m_sample.clear();
    EXPECT_EQ(0u, m_sample.getChildren().size());
    EXPECT_EQ(uiCapacity, m_sample.getChildren().capacity());
    EXPECT_EQ(77, m_sample.getValue());
    put(m_sample, "again.here", 1);
    // The root, "again" and "again.here".
    EXPECT_EQ(3u, walk(m_sample).size());
}

// Nodes are charged to "Trie" and children tables to "InternalHashMap", and
// everything is given back when the tree goes.
TEST(TrieAccountsTest, NodesAreChargedToTrie) {
    if (!DefaultStaticMemAllocator::isAccountingMemory()) {
        // With accounting off in this process, this suite is run again through
        // rerunWithAccounting, which must return 0.
        EXPECT_EQ(0, rerunWithAccounting("TrieAccountsTest.*"));
        return;
    }
    // Balances are read first, so the checks below compare changes rather than totals.
    const std::int32_t iNodes = accountBalance("Trie");
    const std::int32_t iTables = accountBalance("InternalHashMap");
    const std::int32_t iVectors = accountBalance("LMVector<T>");
    {
        StrTrie root;
        put(root, "a.b.c", 1);  // three nodes, tables in the root, a and b
        // Nodes a, b and c are charged; root lives on the stack and is not.
        EXPECT_EQ(iNodes + 3 * static_cast<std::int32_t>(sizeof(StrTrie)), accountBalance("Trie"));
        // Three tables, in the root, a and b; the leaf c has none.
        EXPECT_EQ(iTables + 3 * static_cast<std::int32_t>(sizeof(StrTrie::children_type::table_type)),
                  accountBalance("InternalHashMap"));
        StrTrie copy(root);
        // Assigning an empty tree to copy removes copy's nodes.
        copy = StrTrie();
        put(root, "a.d", 2);
        root.clear();
        // Only the stack-held root is left, so the node balance is back where it started; clear
        // keeps the root's table, so tables are checked only after the scope ends.
        EXPECT_EQ(iNodes, accountBalance("Trie"));
    }
    EXPECT_EQ(iNodes, accountBalance("Trie"));
    EXPECT_EQ(iTables, accountBalance("InternalHashMap"));
    EXPECT_EQ(iVectors, accountBalance("LMVector<T>"));
}

} // namespace
