// A read-only configuration in front of another one (its source) that
// remembers, per dotted name, what the source answered, absence included.
//
//     ConfigCache cache;
//     cache.setConfiguration(GlobalConfig::getInstance());   // on the user's thread
//     int iSize = 0;
//     cache.getIntParameter("voxmantle.thread.TPReactorTask.numThread", iSize);  // source asked once
//
// A cached answer stays until flush() or setConfiguration(): changes made to
// the source afterwards are not seen before then.  No lock: one thread at a
// time uses an instance (look-ups change the cache).
#ifndef TELVARO_CONFIGCACHE_H
#define TELVARO_CONFIGCACHE_H

#include <telvaro/Configuration.h>
#include <telvaro/CountedObjPtr.h>
#include <telvaro/Handle.h>
#include <telvaro/LMHashMap.h>
#include <telvaro/MemAllocator.h>
#include <telvaro/ObjectWithLogger.h>
#include <telvaro/ParameterValue.h>
#include <telvaro/Trie.h>

#include <cstddef>
#include <string>
#include <vector>

namespace Telvaro {

class ConfigCache : public ROConfiguration, public ObjectWithLogger<LoggingIdLogger> {
public:
    // No source; the logger is "voxmantle.infra.ConfigCache".
    ConfigCache();
    explicit ConfigCache(Logger& in_logger);
    ~ConfigCache() override;

    // Makes in_hConfig the source (a null handle leaves the cache without
    // one) and empties the cache.  Call it on the thread that uses the
    // cache: the logger's level is taken there and then, so the level tests
    // of the look-ups cost one comparison.
    void setConfiguration(const TSHandle<ROConfiguration>& in_hConfig);
    // Empties the cache: every name goes to the source again.
    void flush();

    // The cached answer, or the source's answer (then cached).  Without a
    // source: UNDEF_TYPE, an ERROR line and an assertion failure.
    void getParameter(const char* in_szParamName, ParameterValue& out_value) const override;

    TELVARO_CLASS_MEM_ALLOCATOR("ConfigCache")

private:
    typedef CountedObjPtr<ParameterValue, ReferenceCount> ValuePtr;
    typedef Trie<std::string, ValuePtr, LMHashFcn<std::string>> CacheTrie;

    ConfigCache(const ConfigCache&) = delete;
    ConfigCache& operator=(const ConfigCache&) = delete;

    // A short cut from a name text to its node, so that a name looked up
    // again (callers mostly pass the same literal) skips the split and the
    // walk.  Chosen by the text's address, confirmed by its contents.
    struct Shortcut {
        Shortcut() : szName(nullptr), pNode(nullptr) {}
        const char* szName;
        std::string strName;
        const CacheTrie* pNode;
    };
    static const std::size_t s_uiShortcutCount = 16;

    // The node of the name (null when absent), through the short cuts.
    const CacheTrie* findCached(const char* in_szName) const;
    void remember(const char* in_szName, const CacheTrie* in_pNode) const;

    TSHandle<ROConfiguration> m_hConfig;
    // A node's value is null when the node only lies on the way to longer
    // names; otherwise it is the answer cached for the node's name.
    mutable CacheTrie m_cache;
    // The components of the name being looked up (only ever grows).
    mutable std::vector<std::string> m_vScratch;
    // Nodes live until flush(), which forgets the short cuts too.
    mutable Shortcut m_aShortcuts[s_uiShortcutCount];
};

} // namespace Telvaro

#endif
