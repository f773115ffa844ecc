// The process-wide table of parameter definitions: every parameter the
// system knows, with its type, default, flags and description.
#ifndef TELVARO_PARAMDEFS_H
#define TELVARO_PARAMDEFS_H

#include <telvaro/Configuration.h>
#include <telvaro/LMHashMap.h>
#include <telvaro/MemAllocator.h>
#include <telvaro/ParameterValue.h>
#include <telvaro/Trie.h>

#include <ace/Cleanup.h>

#include <array>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace Telvaro {

// One definition.  m_type UNDEF_TYPE means that no parameter is defined
// here; m_defaultValue is UNDEF_TYPE when the parameter has no default.
class ParameterInfo {
public:
    ParameterInfo()
        : m_type(ParameterValue::UNDEF_TYPE), m_defaultValue(), m_bRunTimeSettable(false), m_bDeprecated(false),
          m_strDescription() {}

    // Back to the initial state (a text default is released).
    void reset();

    // "type=INT default-value=1024 run-time-settable=false deprecated=false
    // description=\"...\"" (one line, no line end).
    std::ostream& write(std::ostream& out) const;

    ParameterValue::Type m_type;
    ParameterValue m_defaultValue;
    bool m_bRunTimeSettable;
    bool m_bDeprecated;
    std::string m_strDescription;
};

inline std::ostream& operator<<(std::ostream& out, const ParameterInfo& in_info) { return in_info.write(out); }

// A definition with its full dotted name: the result of a look-up by pattern.
class ParameterInfoWithName : public ParameterInfo {
public:
    ParameterInfoWithName() {}
    ParameterInfoWithName(const ParameterInfo& in_info, const std::string& in_strName)
        : ParameterInfo(in_info), m_strName(in_strName) {}

    std::string m_strName;
};

// The table's interface.  After construction the table never changes, so
// any number of threads may use it at once without a lock.
class ParameterInfoDB {
public:
    virtual ~ParameterInfoDB() {}

    // The definition of exactly this name (case-sensitive).  False, with
    // out_info reset, for an unknown name or a name that only lies on the
    // way to longer ones.
    virtual bool retrieve(const char* in_szName, ParameterInfo& out_info) const = 0;
    // Every definition whose name the regular expression finds (anywhere in
    // the name unless the pattern anchors itself), in table order.  False
    // when none matches or the pattern is invalid (logged at ERROR).
    virtual bool retrieve(const char* in_szPattern, std::vector<ParameterInfoWithName>& out_vInfo) const = 0;
    // Sets every absent parameter that has a default to it (deprecated ones
    // only with in_bIncludeDeprecated).  A present value of another type is
    // reported at WARN and kept.
    virtual void addDefaultsToConfig(Configuration& io_config, bool in_bIncludeDeprecated) const = 0;
    // Warns about every deprecated parameter the configuration holds; true
    // when it holds any.
    virtual bool warnOnDeprecated(const ROConfiguration& in_config) const = 0;
    // True for a defined name (out_strClosestName set to it); otherwise false
    // with out_strClosestName set to the defined name nearest by edit
    // distance (the first one met among equals), or emptied when the name is
    // more than twice as long as the longest definition (every definition is
    // then farther than its own length: none is close).
    virtual bool validateParamName(const char* in_szName, std::string& out_strClosestName) const = 0;
    // Checks a value against the declared type, widening INT to FLOAT and
    // printing non-strings for STRING parameters.  False, logged at WARN and
    // with the value unchanged, for any other mismatch.  Unknown names pass.
    virtual bool validateParamValue(const char* in_szName, ParameterValue& io_value) const = 0;

    // The one table of the process, built when the library is loaded.
    static ParameterInfoDB& getInstance();
};

typedef Trie<std::string, ParameterInfo, LMHashFcn<std::string>> ParameterInfoTrie;

// The table: a trie keyed by the components of the dotted names, of which
// this object is the root.  The process-wide instance is deleted by the ACE
// object manager at exit.
class ParamDefs : public ParameterInfoDB, public ParameterInfoTrie, public ACE_Cleanup {
public:
    enum TableContents { eEMPTY_TABLE, eFULL_TABLE };

    // A table owned by the caller (not registered for deletion at exit),
    // empty or holding every definition of the system.
    explicit ParamDefs(TableContents in_contents);
    ~ParamDefs() override;

    bool retrieve(const char* in_szName, ParameterInfo& out_info) const override;
    bool retrieve(const char* in_szPattern, std::vector<ParameterInfoWithName>& out_vInfo) const override;
    void addDefaultsToConfig(Configuration& io_config, bool in_bIncludeDeprecated) const override;
    bool warnOnDeprecated(const ROConfiguration& in_config) const override;
    bool validateParamName(const char* in_szName, std::string& out_strClosestName) const override;
    bool validateParamValue(const char* in_szName, ParameterValue& io_value) const override;

    // Adds one definition: in_szDefaultText null means no default (its type
    // is read from the text and must be in_type), in_szDescription null an
    // empty description.  UNDEF_TYPE adds nothing; a name already defined
    // keeps its first definition (assertion).
    void addParameter(const char* in_szName, ParameterValue::Type in_type, const char* in_szDefaultText,
                      bool in_bRunTimeSettable, bool in_bDeprecated, const char* in_szDescription);

    // Deletes the object (the ACE object manager calls this at exit).
    void cleanup(void* in_pParam = 0) override;

    TELVARO_CLASS_MEM_ALLOCATOR("ParamDefs")

private:
    friend class ParameterInfoDB;

    // The process-wide instance: every definition, registered with the ACE
    // object manager.
    ParamDefs();
    ParamDefs(const ParamDefs&) = delete;
    ParamDefs& operator=(const ParamDefs&) = delete;

    // Adds the system's definitions in their fixed order.
    void addTableRows();
    // addParameter without updating the list of names.
    void addDefinition(const char* in_szName, ParameterValue::Type in_type, const char* in_szDefaultText,
                       bool in_bRunTimeSettable, bool in_bDeprecated, const char* in_szDescription);
    // Lists the definitions' full names in walk order.
    void listNames();

    // The definition node of a name, or null.
    const ParameterInfoTrie* findDefinition(const char* in_szName) const;

    // The full names of the definitions in walk order (the closest-name
    // search compares a name with each, and the first of equals wins), and
    // the length of the longest.
    std::vector<std::string> m_vNames;
    std::size_t m_uiLongestName = 0;
    // Per name, how many of its characters fall in each of 64 classes (the
    // low six bits): half the summed differences of two such counts plus
    // half the length difference never exceed the edit distance, a cheap
    // first filter.
    typedef std::array<std::uint16_t, 64> CharacterCounts;
    std::vector<CharacterCounts> m_vNameCounts;
};

} // namespace Telvaro

#endif
