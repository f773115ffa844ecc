// A writable configuration over a trie keyed by the single characters of
// the parameter name.
#ifndef TELVARO_TRIECONFIGURATION_H
#define TELVARO_TRIECONFIGURATION_H

#include <telvaro/Configuration.h>
#include <telvaro/LMHashMap.h>
#include <telvaro/MemAllocator.h>
#include <telvaro/ParameterValue.h>
#include <telvaro/Trie.h>

namespace Telvaro {

typedef Trie<char, ParameterValue, LMHashFcn<char>> ParameterValueCharTrie;

// Each node holds a value (UNDEF_TYPE for a node that only lies on the way
// to longer names) and its children keyed by the next character; this
// object is the root and stands for the empty name.  There is no removal.
// Not locked: one thread at a time, or guarded by the owner.
class TrieConfiguration : public Configuration, public ParameterValueCharTrie {
public:
    TrieConfiguration() {}
    ~TrieConfiguration() override;

    // The value stored under exactly this name, UNDEF_TYPE when none.  A
    // null name is refused with an assertion and leaves out_value as it was.
    void getParameter(const char* in_szParamName, ParameterValue& out_value) const override;
    // Stores (or replaces) the value; true.  A null name is refused with an
    // assertion and false.
    bool setParameter(const char* in_szParamName, const ParameterValue& in_value) override;

    TELVARO_CLASS_MEM_ALLOCATOR("TrieConfiguration")

private:
    TrieConfiguration(const TrieConfiguration&) = delete;
    TrieConfiguration& operator=(const TrieConfiguration&) = delete;
};

} // namespace Telvaro

#endif
