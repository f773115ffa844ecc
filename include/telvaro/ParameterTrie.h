// The parameter container of the system and the parameter text format.
//
// ParameterTrie is a tree of parameter values keyed by the dot-separated
// components of the names (the object itself is the root and stands for the
// empty name).  It reads and writes the parameter text format:
//
//     # a comment line
//     voxmantle.sip.port = 5060
//     voxmantle.media.dir = ${voxmantle.root}/media
//
// one "name = value" per line, references "${NAME}" resolved from the
// parameters read so far, from a second configuration or from the
// environment.  Lines whose references cannot be resolved yet can be kept in
// a caller-owned pending vector and retried after later lines and files.
//
// Parameter is one parsed line: a name and its typed value.
//
// Nothing here locks: the owner serialises readers and writers.
#ifndef TELVARO_PARAMETERTRIE_H
#define TELVARO_PARAMETERTRIE_H

#include <telvaro/Configuration.h>
#include <telvaro/LMHashMap.h>
#include <telvaro/Logger.h>
#include <telvaro/MemAllocator.h>
#include <telvaro/Object.h>
#include <telvaro/ParameterValue.h>
#include <telvaro/Trie.h>

#include <cstddef>
#include <istream>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace log4cplus {
namespace helpers {
class Properties;
}
} // namespace log4cplus

namespace Telvaro {

class ParameterInfoDB;

typedef Trie<std::string, ParameterValue, LMHashFcn<std::string>> ParameterValueTrie;

// One parameter line: a dotted name and its value (UNDEF_TYPE until a value
// was read).  Messages go to "voxmantle.infra.Parameter".
class Parameter {
public:
    enum InitResult { INIT_FAILED = 0, INIT_UNKNOWN_PARAMETER = 1, INIT_WRONG_TYPE = 2, INIT_OK = 3 };

    Parameter() {}

    const std::string& getName() const { return m_strName; }
    const ParameterValue& getValue() const { return m_value; }

    // Reads the name (the text before the first "=", trimmed) and moves the
    // cursor past that "=".  False, with the name and cursor unchanged, for a
    // null text or a text without "=".
    bool initNameFromText(const char*& io_szCursor);
    // Reads the value (surrounding whitespace ignored) as in_target;
    // INIT_WRONG_TYPE when it only reads without a target type (it is then
    // stored with the type it was read as), INIT_FAILED when it gives no value.
    InitResult initValueFromText(const char* in_szText, ParameterValue::Type in_target);
    // Name, then value typed by the definition of the name; an unknown name
    // has its value read without a target type and gives INIT_UNKNOWN_PARAMETER.
    InitResult initFromText(const char* in_szText, const ParameterInfoDB& in_definitions);
    InitResult initFromText(const char* in_szText, ParameterValue::Type in_target);

    // "name=<name> " then the value's dump ("type=INT value=5").
    std::ostream& dump(std::ostream& out) const;

    // ERROR "Telvaro parameter <name>(<TYPE>) must be defined".
    static void logUndefinedParameter(const char* in_szName, ParameterValue::Type in_type);
    // "using voxmantle parameter <name> with value <value>" at in_level.
    static void logParameterUsage(const char* in_szName, const ParameterValue& in_value, LogLevel in_level);

private:
    std::string m_strName;
    ParameterValue m_value;
};

// "<name>=<value>".
std::ostream& operator<<(std::ostream& out, const Parameter& in_parameter);

class ParameterTrie : public ParameterValueTrie, public virtual Configuration, public virtual OutputStreamable {
public:
    typedef ParameterValueTrie::iterator iterator;
    typedef ParameterValueTrie::const_iterator const_iterator;
    typedef std::vector<std::string> LineVector;

    // Where one "${NAME}" reference lies in a line: the text before it is
    // [lineStart, refBegin), the name [nameBegin, nameEnd), the reference
    // itself [refBegin, refEnd).
    struct KeyMatch {
        const char* szRefBegin;
        const char* szNameBegin;
        const char* szNameEnd;
        const char* szRefEnd;
        std::string name() const { return std::string(szNameBegin, szNameEnd); }
    };

    // A substituted line longer than this is refused (references that
    // expand into each other could otherwise double a value line after line).
    static const std::size_t s_uiMaxSubstitutedLineLength = 1024 * 1024;
    // The most text that substituting references may create (or, for lines
    // put aside, go through again) in one read: short lines that each refer
    // to a long value would otherwise multiply it without limit.  Past it
    // the read fails.
    static const std::size_t s_uiMaxSubstitutionTextPerRead = 64 * 1024 * 1024;
    // The most names directly below one name ("a.b.c" is one name below
    // "a.b"); a further one is refused (insert and setParameter fail, a read
    // stops at its line).  Look-ups among names whose hashes are alike cost
    // one comparison each, so the limit bounds the cost of a hostile file.
    static const std::size_t s_uiMaxNamesPerNode = 4096;

    ParameterTrie() {}
    // Deep copy of a tree (its root becomes this trie's root).
    explicit ParameterTrie(const ParameterValueTrie& in_trie);
    ParameterTrie(const ParameterTrie& in_other);
    ParameterTrie& operator=(const ParameterTrie& in_other);
    ParameterTrie& operator=(const ParameterValueTrie& in_trie);
    ~ParameterTrie() override;

    // Removes every parameter, the root value included.
    void clearAll();

    // Iterator on the node of the name (the empty name gives the root), or
    // the end iterator when a component is missing.  A null name gives end.
    const_iterator find(const char* in_szName) const;
    iterator find(const char* in_szName);
    // The node of the name or null; io_vParts is a work vector reused
    // across calls (only ever grows).
    const ParameterValueTrie* fastFind(const char* in_szName, std::vector<std::string>& io_vParts) const;

    // Creates the missing nodes.  An existing node keeps its value and the
    // flag is false.  A null name inserts nothing (assertion, end, false),
    // and so does a name that would add a name below a node already holding
    // s_uiMaxNamesPerNode (ERROR, end, false).
    std::pair<iterator, bool> insert(const char* in_szName, const ParameterValue& in_value);

    // A copy of the node's value; UNDEF_TYPE for a missing or intermediate
    // node and for a null name.
    void getParameter(const char* in_szName, ParameterValue& out_value) const override;
    // Stores (or replaces) the value; true, false when insert refuses the
    // name (a null name, a node full).
    bool setParameter(const char* in_szName, const ParameterValue& in_value) override;

    // Every parameter as "name=value", entries joined by the separator
    // (none after the last), in the tree's walk order.
    std::ostream& write(std::ostream& out) const override;
    virtual std::ostream& write(std::ostream& out, char in_cSeparator) const;

    // Reads parameter lines until the input ends.  in_pDefinitions null: no
    // checks against definitions.  in_bSubstitute false: lines are taken
    // literally.  io_pPending null: a line with an unresolvable reference
    // fails the read at once; otherwise such lines are appended to it and the
    // whole vector is retried at the end.  in_pOther: a second configuration
    // that references may come from.  A line that is refused (it does not
    // parse, holds a byte no parameter text may hold, or names a name past
    // s_uiMaxNamesPerNode) ends the read at once, reported with its number:
    // the lines before it stay stored and the pending lines are not
    // retried.  When the pending lines are retried, the first one refused
    // ends the read the same way (reported without a number; the lines after
    // it stay pending), and substitution past s_uiMaxSubstitutionTextPerRead
    // ends it too.  Lines still unresolved after the retry stay in
    // io_pPending and do not fail the read.  Success is a stream neither failed
    // nor bad afterwards (eofbit alone after the end of the input).  The
    // stream's exception mask applies to the final state only.
    std::istream& read(std::istream& in, const ParameterInfoDB* in_pDefinitions = nullptr, char in_cDelimiter = '\n',
                       bool in_bSubstitute = true, LineVector* io_pPending = nullptr,
                       const ParameterTrie* in_pOther = nullptr);

    // Parses one line (name "=" value) and stores it; false when it does not
    // parse.
    bool addToTrie(const ParameterInfoDB* in_pDefinitions, const std::string& in_strLine);

    // Appends the line with every reference replaced to io_strOut; false
    // when some reference stayed unresolved (left as "${NAME}").
    bool substituteVars(const std::string& in_strLine, std::string& io_strOut, const ParameterTrie* in_pOther) const;

    // The first reference in [in_szLineStart, in_szLineEnd).
    static bool getKey(const char* in_szLineStart, const char* in_szLineEnd, KeyMatch& out_match);
    static bool getKey(const std::string& in_strLine, std::string& out_strName);

    // Retries the pending lines, in order, each once; those still
    // unresolved stay in io_pPending as they were.  A resolved line that is
    // refused ends the retry (logged at ERROR; the lines after it stay
    // pending).
    void processUnresolvedConfigLines(const ParameterInfoDB* in_pDefinitions, LineVector* io_pPending,
                                      const ParameterTrie* in_pOther);
    // Resolves *in_pLine, taking the values of references missing from the
    // trie from the later lines [in_pLine + 1, in_pEnd); *in_pLine is
    // modified by the attempt.  True with the resolved line in out_strResolved.
    bool resolveInVector(std::string* in_pLine, const std::string* in_pEnd, std::string& out_strResolved,
                         const ParameterTrie* in_pOther);
    // Replaces the first reference of *in_pLine by the value a later line
    // (up to in_pEnd) gives its name; out_pNext is the line to try next.
    bool findKeyValueInVector(std::string* in_pLine, const std::string* in_pEnd, std::string*& out_pNext);

    // Environment substitution ("${VAR}") over the string values, and over
    // the name components, of a trie already built.
    bool substituteEnvVarsInValues();
    bool substituteEnvVarsInKeys();

    // Every parameter as a text property keyed by its dotted name.
    void convertTo(log4cplus::helpers::Properties& out_properties) const;

    TELVARO_CLASS_MEM_ALLOCATOR("ParameterTrie")

private:
    class SubstitutionBudget;
    class PendingResolver;

    std::ostream& writeImpl(std::ostream& out, char in_cSeparator) const;
    enum PendingResult { PENDING_DONE, PENDING_OVER_BUDGET, PENDING_REFUSED };
    // processUnresolvedConfigLines within one read's budget.  Stops, with
    // the lines not tried left pending, when the budget runs out or when a
    // resolved line is refused (a line that does not parse, a name past
    // s_uiMaxNamesPerNode): a read then fails as for a line read in order.
    PendingResult resolvePendingLines(const ParameterInfoDB* in_pDefinitions, LineVector& io_vPending,
                                      const ParameterTrie* in_pOther, SubstitutionBudget& io_budget);
    // True when the line holds a byte no parameter text may hold.
    static bool hasForbiddenByte(const std::string& in_strLine);
};

} // namespace Telvaro

#endif
