/*
 * Checks ParameterTrie, which reads name = value lines into a tree whose nodes are the
 * dot-separated components of each name, and Parameter, which parses a single such line. The
 * fixture holds one trie and a log capture, and readText feeds it text and reports success from
 * the stream state, so reads can be chained and pending lines carried between them. The tests
 * cover the line format, ${name} references resolved from the trie, another trie and the
 * environment, lines put aside until a later definition, caps on substituted text, typing against
 * a ParamDefs table, and tree access, writing and copying. TextRewrite is a slow model of
 * pending-line resolution that a randomised test compares with read.
 */
#include <telvaro/ParamDefs.h>
#include <telvaro/ParameterTrie.h>

#include <LogCapture.h>

#include <log4cplus/helpers/property.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using namespace Telvaro;
using Telvaro::Test::LogCapture;

namespace {

typedef ParameterValue PV;

// Loggers the expectations filter on: the trie's reader, Parameter's helpers and failed
// assertions.
const char* const kTrieLogger = "voxmantle.infra.ParameterTrie";
const char* const kParameterLogger = "voxmantle.infra.Parameter";
const char* const kAssertionLogger = "voxmantle.infra.Assertion";

// Stream form of a value, used to compare stored text.
std::string textOf(const PV& in_value) {
    std::ostringstream out;
    out << in_value;
    return out.str();
}

// A name the trie lacks yields a value of UNDEF type, which many checks use to show a line was not
// stored.
PV valueOf(const ParameterTrie& in_trie, const char* in_szName) {
    PV value;
    in_trie.getParameter(in_szName, value);
    return value;
}

// The stored entries as a set of "name=TYPE:value", independent of the
// trie's walk order.
std::set<std::string> entriesOf(const ParameterTrie& in_trie) {
    std::set<std::string> entries;
    std::string strName;
    for (ParameterTrie::const_iterator it = in_trie.begin(); it != in_trie.end(); ++it) {
        const PV& value = it.getValue();
        // Intermediate nodes carry an UNDEF value and are skipped, so only stored parameters are
        // listed.
        if (value.getType() == PV::UNDEF_TYPE) continue;
        std::string strJoined;
        // Components are rejoined with dots; the root's empty path gives an empty name, as in
        // "=TYPE:value".
        for (std::size_t i = 0; i < it.getPath().size(); ++i) strJoined += (i ? "." : "") + it.getPath()[i];
        entries.insert(strJoined + "=" + PV::getTypeAsString(value.getType()) + ":" + textOf(value));
    }
    return entries;
}

class ParameterTrieTest : public ::testing::Test {
protected:
    // Reads the text; the stream's final state tells the result.
    bool readText(const std::string& in_strText, ParameterTrie::LineVector* io_pPending = nullptr,
                  const ParameterInfoDB* in_pDefinitions = nullptr, const ParameterTrie* in_pOther = nullptr) {
        std::istringstream in(in_strText);
        // The newline delimiter and substitution switched on match the ordinary file form; the
        // optional arguments pass straight through to read.
        m_trie.read(in, in_pDefinitions, '\n', true, io_pPending, in_pOther);
        // Success means neither failbit nor badbit; eofbit alone is normal after the last line.
        return !in.fail() && !in.bad();
    }

    ParameterTrie m_trie;
    LogCapture m_capture;
};

// ---------------------------------------------------------------------------
// The line format

TEST_F(ParameterTrieTest, LineFormWithoutDefinitions) {
    // Each line is read on its own into a fresh trie, and with no definitions table the type comes
    // from the text.
    const struct {
        const char* line;
        const char* name;
        PV::Type type;
        const char* value;
    } cases[] = {
        {"  a.b  =  hello world  ", "a.b", PV::STRING_TYPE, "hello world"},
        {"n = 42", "n", PV::INT_TYPE, "42"},
        {"f=1.5", "f", PV::FLOAT_TYPE, "1.5"},
        {"flag = true", "flag", PV::BOOL_TYPE, "true"},
        {"e =", "e", PV::STRING_TYPE, ""},
        {"h = 5 # not a comment", "h", PV::STRING_TYPE, "5 # not a comment"},
        {"eq = x=y=z", "eq", PV::STRING_TYPE, "x=y=z"},
        {"inner name = v", "inner name", PV::STRING_TYPE, "v"},
        {"\ttab.name\t=\tv\r", "tab.name", PV::STRING_TYPE, "v"},
    };
    // Blanks, tabs and a trailing carriage return around name and value are trimmed, blanks inside
    // a name are kept, everything after the first '=' is the value, and '#' inside a value is
    // plain text.
    for (const auto& c : cases) {
        ParameterTrie trie;
        std::istringstream in(c.line);
        trie.read(in, nullptr, '\n', true, nullptr, nullptr);
        EXPECT_FALSE(in.fail()) << c.line;
        const PV value = valueOf(trie, c.name);
        EXPECT_EQ(value.getType(), c.type) << c.line;
        EXPECT_EQ(textOf(value), c.value) << c.line;
    }
}

TEST_F(ParameterTrieTest, NameComponentsFollowTheDots) {
    // "a..b" holds an empty middle component, "t." a trailing dot and "= 3" an empty name.
    ASSERT_TRUE(readText("a..b = 1\nt. = 2\n= 3\n"));
    std::vector<std::string> vParts;
    // fastFind returns the node itself, whose value converts to int.
    const ParameterValueTrie* pNode = m_trie.fastFind("a..b", vParts);
    ASSERT_NE(pNode, nullptr);
    EXPECT_EQ(static_cast<int>(pNode->getValue()), 1);
    ASSERT_NE(m_trie.findChild("a"), nullptr);
    // The empty component between the two dots is a real child node of a.
    EXPECT_NE(m_trie.findChild("a")->findChild(""), nullptr);
    // A trailing dot adds no component; an empty name is the root.
    EXPECT_EQ(textOf(valueOf(m_trie, "t")), "2");
    EXPECT_EQ(textOf(m_trie.getValue()), "3");
    EXPECT_EQ(textOf(valueOf(m_trie, "")), "3");
}

TEST_F(ParameterTrieTest, CommentsAndBlankLinesAreSkipped) {
    // A '#' first on a line, after any blanks, makes the whole line a comment even when it holds
    // '='.
    ASSERT_TRUE(readText("# comment = 1\n   \n\t# indented comment\n\nx = 1\n"));
    EXPECT_EQ(entriesOf(m_trie), std::set<std::string>({"x=INT:1"}));
}

TEST_F(ParameterTrieTest, MalformedLineEndsTheReadAtOnce) {
    // Each case gives the text and the error the reader must log; the read stops at that line, so
    // a is stored and b, after it, is not.
    const struct {
        std::string text;
        const char* error;
    } cases[] = {
        // Line 4 (blank and comment lines counted) has no "=".
        {"a = 1\n\n# c\nno equals sign here\nb = 2\n", "parse error at line 4. failed to parse : no equals sign here"},
        {std::string("a = 1\nc = x\0y\nb = 2\n", 20), "parse error at line 2. failed to parse : c = x"},
        // A line that is only malformed once substituted.
        {"a = 1\nn = x\n${n}\nb = 2\n", "parse error at line 3. failed to parse : x"},
    };
    // The length 20 in the second case keeps the embedded NUL and the text after it, which the
    // const char* string constructor would cut at the NUL; the logged line stops at the NUL. In
    // the third case ${n} becomes "x", which has no '='.
    for (const auto& c : cases) {
        ParameterTrie trie;
        LogCapture capture;
        std::istringstream in(c.text);
        trie.read(in, nullptr, '\n', true, nullptr, nullptr);
        EXPECT_TRUE(in.fail()) << c.error;
        EXPECT_TRUE(capture.contains(kTrieLogger, c.error, ERROR_LOG_LEVEL)) << capture.dump();
        EXPECT_EQ(valueOf(trie, "a").getType(), PV::INT_TYPE) << c.error;
        EXPECT_EQ(valueOf(trie, "b").getType(), PV::UNDEF_TYPE) << c.error;
    }

    // Lines put aside before the malformed one are not retried: they stay
    // pending, as the lines after it stay unread.
    ParameterTrie::LineVector vPending;
    // The first line waits for later and the third has no '=', so the read fails before later is
    // seen and the waiting line is never retried.
    EXPECT_FALSE(readText("p = ${later}\na = 1\nbroken\nlater = x\n", &vPending));
    EXPECT_EQ(vPending, ParameterTrie::LineVector({"p = ${later}"}));
    EXPECT_EQ(entriesOf(m_trie), std::set<std::string>({"a=INT:1"}));
}

// Names whose hashes are all alike (each pair of characters is "bf" or
// "ca", which the string hash cannot tell apart): one node takes at most
// s_uiMaxNamesPerNode of them, the next one stops the read at its line,
// while names elsewhere and redefinitions of stored names still go in.
TEST_F(ParameterTrieTest, ANodeTakesABoundedNumberOfNames) {
    // Each name has one piece per bit position up to uiMax's highest bit, chosen by that bit of
    // the index, so the uiMax + 1 indexes give distinct names.
    const std::size_t uiMax = ParameterTrie::s_uiMaxNamesPerNode;
    std::vector<std::string> vNames;
    for (std::size_t i = 0; i <= uiMax; ++i) {
        std::string strName;
        for (std::size_t uiBit = 1; uiBit <= uiMax; uiBit <<= 1) strName += (i & uiBit) ? "ca" : "bf";
        vNames.push_back(strName);
    }
    // Checking the first and last name confirms the premise before the read relies on it.
    ASSERT_EQ(Telvaro::LMHashFcn<std::string>()(vNames.front()), Telvaro::LMHashFcn<std::string>()(vNames.back()));
    std::string strText = "other = 1\n";
    for (std::size_t i = 0; i < uiMax; ++i) strText += "h." + vNames[i] + " = " + std::to_string(i) + "\n";
    strText += "h." + vNames[0] + " = again\n";
    const std::string strRefused = "h." + vNames[uiMax] + " = last";
    strText += strRefused + "\nafter = 2\n";
    EXPECT_FALSE(readText(strText));
    EXPECT_TRUE(m_capture.contains(kTrieLogger,
                                   "parse error at line " + std::to_string(uiMax + 3) + ". failed to parse : " +
                                       strRefused,
                                   ERROR_LOG_LEVEL));
    EXPECT_EQ(textOf(valueOf(m_trie, ("h." + vNames[0]).c_str())), "again");
    EXPECT_EQ(textOf(valueOf(m_trie, ("h." + vNames[uiMax - 1]).c_str())), std::to_string(uiMax - 1));
    EXPECT_EQ(valueOf(m_trie, ("h." + vNames[uiMax]).c_str()).getType(), PV::UNDEF_TYPE);
    EXPECT_EQ(valueOf(m_trie, "after").getType(), PV::UNDEF_TYPE);
    // Outside read the same limit holds: a new name in the full node is refused, while an existing
    // name there and a name under another node are accepted.
    EXPECT_FALSE(m_trie.setIntParameter(("h." + vNames[uiMax]).c_str(), 1));
    EXPECT_TRUE(m_trie.setIntParameter(("h." + vNames[1]).c_str(), 1));
    EXPECT_TRUE(m_trie.setIntParameter("other.below", 1));
}

TEST_F(ParameterTrieTest, SuccessfulReadLeavesEofAloneAndHonoursTheExceptionMask) {
    // The last line has no newline, so a successful read ends with eofbit set and nothing else.
    std::istringstream good("a = 1\nb = 2");
    // With failbit in the exception mask, setting failbit throws std::ios_base::failure under the
    // standard stream rules, so a successful read must not set it and a failed one must.
    good.exceptions(std::ios_base::failbit);
    EXPECT_NO_THROW(m_trie.read(good, nullptr, '\n', true, nullptr, nullptr));
    EXPECT_EQ(good.rdstate(), std::ios_base::eofbit);

    std::istringstream bad("a = 1\nbroken\n");
    bad.exceptions(std::ios_base::failbit);
    EXPECT_THROW(m_trie.read(bad, nullptr, '\n', true, nullptr, nullptr), std::ios_base::failure);
}

TEST_F(ParameterTrieTest, RedefinitionKeepsTheLastValueAndWarns) {
    // The later value replaces the earlier, and the warning quotes both texts.
    ASSERT_TRUE(readText("a.b = 1\na.b = two\n"));
    EXPECT_EQ(textOf(valueOf(m_trie, "a.b")), "two");
    EXPECT_TRUE(m_capture.hasExact(kTrieLogger, "Parameter a.b redefined from 1 to two", WARN_LOG_LEVEL));
}

TEST_F(ParameterTrieTest, OtherDelimiterAndLiteralLines) {
    std::istringstream in("a = ${x};b = 2");
    // ';' separates entries and false turns substitution off, so the reference is stored as
    // literal text.
    m_trie.read(in, nullptr, ';', false, nullptr, nullptr);
    EXPECT_FALSE(in.fail());
    EXPECT_EQ(textOf(valueOf(m_trie, "a")), "${x}");
    EXPECT_EQ(static_cast<int>(valueOf(m_trie, "b")), 2);
}

// ---------------------------------------------------------------------------
// References

TEST_F(ParameterTrieTest, ReferencesResolveFromEarlierLinesAndKeepTheirSurroundings) {
    // Covers a reference inside text, a '$' kept before a reference, an unclosed reference kept
    // literally, two adjacent references and a reference inside a name.
    ASSERT_TRUE(readText("a = /opt\nn = 7\n"
                         "path = ${a}/bin\n"
                         "num = x${n}y\n"
                         "dollar = $${a}\n"
                         "open = ${a\n"
                         "both = ${a}${n}\n"
                         "k${n} = named\n"));
    EXPECT_EQ(textOf(valueOf(m_trie, "path")), "/opt/bin");
    EXPECT_EQ(textOf(valueOf(m_trie, "num")), "x7y");
    EXPECT_EQ(textOf(valueOf(m_trie, "dollar")), "$/opt");
    EXPECT_EQ(textOf(valueOf(m_trie, "open")), "${a");
    EXPECT_EQ(textOf(valueOf(m_trie, "both")), "/opt7");
    EXPECT_EQ(textOf(valueOf(m_trie, "k7")), "named");
    // Each resolved reference logs its value at DEBUG.
    EXPECT_TRUE(m_capture.hasExact(kTrieLogger, "Parameter for key: n is: 7", DEBUG_LOG_LEVEL));
}

TEST_F(ParameterTrieTest, SubstitutedValueIsTypedAfterSubstitution) {
    ASSERT_TRUE(readText("n = 7\ncopy = ${n}\n"));
    // The substituted text "7" is typed as it would be if written directly.
    EXPECT_EQ(valueOf(m_trie, "copy").getType(), PV::INT_TYPE);
}

TEST_F(ParameterTrieTest, ReferenceFallsBackToOtherConfigurationThenEnvironment) {
    ::setenv("TELVARO_PT_TEST_VAR", "from-env", 1);
    ::setenv("shadowed", "env-loses", 1);
    ParameterTrie other;
    PV otherValue;
    otherValue = "from-other";
    other.setParameter("o.name", otherValue);
    // shadowed is set both in the environment and in the other trie; the expected from-other shows
    // the other configuration is consulted before the environment.
    other.setParameter("shadowed", otherValue);
    ASSERT_TRUE(readText("e = ${TELVARO_PT_TEST_VAR}\no = ${o.name}\ns = ${shadowed}\n", nullptr, nullptr, &other));
    EXPECT_EQ(textOf(valueOf(m_trie, "e")), "from-env");
    EXPECT_EQ(textOf(valueOf(m_trie, "o")), "from-other");
    EXPECT_EQ(textOf(valueOf(m_trie, "s")), "from-other");
    ::unsetenv("TELVARO_PT_TEST_VAR");
    ::unsetenv("shadowed");
}

TEST_F(ParameterTrieTest, UnresolvedReferenceWithoutPendingVectorFailsTheRead) {
    // Without a pending vector an unresolved reference fails the read at its line, so q after it
    // is never stored.
    EXPECT_FALSE(readText("p = ${nowhere.defined}/x\nq = 1\n"));
    EXPECT_TRUE(m_capture.hasExact(kTrieLogger, "Unable to resolve line [p = ${nowhere.defined}/x]. Parameter unknown",
                                   ERROR_LOG_LEVEL))
        << m_capture.dump();
    EXPECT_EQ(valueOf(m_trie, "q").getType(), PV::UNDEF_TYPE);
}

TEST_F(ParameterTrieTest, ForwardReferenceIsResolvedAtTheEndOfTheRead) {
    ParameterTrie::LineVector vPending;
    // p is put aside when read and resolved once a has been stored, leaving the vector empty.
    ASSERT_TRUE(readText("p = ${a}/x\na = base\n", &vPending));
    EXPECT_TRUE(vPending.empty());
    EXPECT_EQ(textOf(valueOf(m_trie, "p")), "base/x");
    EXPECT_TRUE(m_capture.hasExact(kTrieLogger, "Adding line to unresolved vector: p = ${a}/x", DEBUG_LOG_LEVEL));
}

TEST_F(ParameterTrieTest, ChainOfPendingLinesResolvesThroughEachOther) {
    ParameterTrie::LineVector vPending;
    // Each line waits on the next; only d is plain, and the resolved values are typed INT after
    // substitution.
    ASSERT_TRUE(readText("b = ${c}\nc = ${d}\nd = 5\n", &vPending));
    EXPECT_TRUE(vPending.empty());
    EXPECT_EQ(valueOf(m_trie, "b").getType(), PV::INT_TYPE);
    EXPECT_EQ(static_cast<int>(valueOf(m_trie, "b")), 5);
    EXPECT_EQ(static_cast<int>(valueOf(m_trie, "c")), 5);
}

TEST_F(ParameterTrieTest, PendingLineWaitsForALaterRead) {
    ParameterTrie::LineVector vPending;
    // The vector is kept across reads on the same trie: this read leaves dir waiting, and the next
    // supplies root so the waiting line resolves.
    ASSERT_TRUE(readText("dir = ${root}/logs\n", &vPending));
    ASSERT_EQ(vPending, ParameterTrie::LineVector({"dir = ${root}/logs"}));
    EXPECT_EQ(valueOf(m_trie, "dir").getType(), PV::UNDEF_TYPE);
    EXPECT_TRUE(m_capture.hasExact(kTrieLogger,
                                   "Value of parameter: root not defined yet. Value might in an other configuration file",
                                   DEBUG_LOG_LEVEL));
    ASSERT_TRUE(readText("root = /srv\n", &vPending));
    EXPECT_TRUE(vPending.empty());
    EXPECT_EQ(textOf(valueOf(m_trie, "dir")), "/srv/logs");
}

TEST_F(ParameterTrieTest, LaterReferenceOfAPendingLineIsLookedUpAmongPendingLines) {
    // The first reference resolves from the trie; the second only from a
    // later pending line.
    ParameterTrie::LineVector vPending;
    // x needs later, which is itself pending; later needs c, which is stored by the time the
    // pending lines are retried.
    ASSERT_TRUE(readText("known = k\nx = ${known}-${later}\nlater = ${c}\nc = 1\n", &vPending));
    EXPECT_TRUE(vPending.empty()) << vPending.size();
    EXPECT_EQ(textOf(valueOf(m_trie, "x")), "k-1");
}

TEST_F(ParameterTrieTest, ReferenceCyclesEndUnresolved) {
    // pendingLeft counts the lines still waiting after the read; in the last case p waits on the
    // q-r cycle and so stays too.
    const struct {
        const char* text;
        std::size_t pendingLeft;
    } cases[] = {
        {"x = ${y}\ny = ${y}\n", 2},
        {"a = ${b}\nb = ${a}\n", 2},
        {"s = ${s}\n", 1},
        {"p = ${q}\nq = ${r}\nr = ${q}x\n", 3},
    };
    for (const auto& c : cases) {
        ParameterTrie trie;
        ParameterTrie::LineVector vPending;
        std::istringstream in(c.text);
        // With a pending vector a cycle does not fail the read; its lines stay pending and nothing
        // is stored.
        trie.read(in, nullptr, '\n', true, &vPending, nullptr);
        EXPECT_FALSE(in.fail()) << c.text;
        EXPECT_EQ(vPending.size(), c.pendingLeft) << c.text;
        EXPECT_TRUE(entriesOf(trie).empty()) << c.text;
    }
    // The fixture capture gathers errors from all cases; this message comes from the first, where
    // y refers to itself.
    EXPECT_TRUE(m_capture.contains(kTrieLogger, "Reference cycle through ${y}", ERROR_LOG_LEVEL)) << m_capture.dump();
}

// Lines put aside are tried once each, in order: a reference takes the
// value the trie (lines stored so far), the other configuration or the
// environment gives it, else the text of the first later pending line that
// defines the name, itself resolved the same way.
TEST_F(ParameterTrieTest, PendingLinesResolveInFileOrder) {
    ::setenv("TELVARO_PT_ENV", "from-env", 1);
    ParameterTrie other;
    PV otherValue;
    otherValue = "from-other";
    other.setParameter("o.name", otherValue);
    // pendingBefore holds lines left by an earlier read and put in the vector before this one. In
    // the case that uses it, o.name comes from the other trie before the pending o.name line,
    // which is the one line left.
    const struct {
        const char* what;
        ParameterTrie::LineVector pendingBefore; // left by an earlier read
        const char* text;
        std::set<std::string> entries;
        std::size_t pendingLeft;
    } cases[] = {
        {"a chain through later pending lines",
         {},
         "b = ${c}\nc = ${d}\nd = 5\n",
         {"b=INT:5", "c=INT:5", "d=INT:5"},
         0},
        {"a name stored by an earlier pending line is seen by later ones",
         {},
         "Y = ${J}\nM = new${Z}\nX = ${J}\nJ = ${M}${W}\nM = old\nZ = z\nW = w\n",
         {"Y=STRING:oldw", "M=STRING:newz", "X=STRING:newzw", "J=STRING:newzw", "Z=STRING:z", "W=STRING:w"},
         0},
        {"a later line refers back to a pending line before it",
         {},
         "a = ${b}\nc = ${z}\nb = ${c}\nz = 1\n",
         {"a=INT:1", "b=INT:1", "c=INT:1", "z=INT:1"},
         0},
        {"once passed, a pending line no longer gives its value",
         {},
         "a = ${b}\nc = ${z}\nq = ${b}\nb = ${c }\nc = ${y}\nz = 1\ny = 2\n",
         {"a=INT:1", "q=INT:2", "b=INT:2", "c=INT:2", "z=INT:1", "y=INT:2"},
         0},
        {"the first later definition gives the value",
         {},
         "p = ${n}\nn = ${u}1\nn = ${u}2\nu = x\n",
         {"p=STRING:x1", "n=STRING:x2", "u=STRING:x"},
         0},
        {"one name reached twice is not a cycle",
         {},
         "x = ${a}${b}\na = ${c}\nb = ${c}\nc = ${d}\nd = 1\n",
         {"x=INT:11", "a=INT:1", "b=INT:1", "c=INT:1", "d=INT:1"},
         0},
        {"the other configuration and the environment come before pending lines",
         {"p = ${q}", "q = ${o.name}/${TELVARO_PT_ENV}", "r = ${o.name}", "o.name = ${nowhere}"},
         "",
         {"p=STRING:from-other/from-env", "q=STRING:from-other/from-env", "r=STRING:from-other"},
         1},
        {"the value of a name in the name of a line",
         {},
         "k${n} = v\nn = ${m}\nm = 3\n",
         {"k3=STRING:v", "n=INT:3", "m=INT:3"},
         0},
        {"an unresolvable name leaves the chain pending",
         {},
         "b = ${c}\nc = ${d}\n",
         {},
         2},
    };
    // Case two traced: Y, M, X and J wait while M = old, Z and W are stored. Y takes J from the
    // first later pending line, giving oldw; M's line then stores newz; X again reads J from its
    // pending line, now newzw; and J's own line stores newzw.
    for (const auto& c : cases) {
        ParameterTrie trie;
        ParameterTrie::LineVector vPending = c.pendingBefore;
        std::istringstream in(c.text);
        trie.read(in, nullptr, '\n', true, &vPending, &other);
        EXPECT_FALSE(in.fail()) << c.what;
        EXPECT_EQ(entriesOf(trie), c.entries) << c.what;
        EXPECT_EQ(vPending.size(), c.pendingLeft) << c.what;
    }
    ::unsetenv("TELVARO_PT_ENV");
}

// The retry of pending lines as a plain text rewrite, the way it was first
// written: while the line does not resolve, every occurrence of its first
// reference that the trie, the other configuration and the environment
// cannot resolve is replaced by the value text of the first later pending
// line defining that name.  Slow (each line walks the whole chain again)
// and it needs a bound on the rewrites to stop on cycles, but plainly
// right: the model the resolver is compared with.
namespace TextRewrite {

// A name is resolvable when substituting a lone reference to it succeeds against the trie, the
// other trie or the environment.
bool resolvable(const ParameterTrie& in_trie, const ParameterTrie* in_pOther, const std::string& in_strName) {
    std::string strOut;
    return in_trie.substituteVars("${" + in_strName + "}", strOut, in_pOther);
}

// True when the line defines in_strName: the name, optional blanks, then '='; out_strValue gets
// the text after the '=' and its blanks. For "c = ${y}" and name "c" the value is "${y}"; "a. = x"
// does not define "a", since a dot follows the prefix.
bool definedBy(const std::string& in_strLine, const std::string& in_strName, std::string& out_strValue) {
    if (in_strLine.compare(0, in_strName.size(), in_strName) != 0) return false;
    std::size_t uiPos = in_strName.size();
    while (uiPos < in_strLine.size() && in_strLine[uiPos] == ' ') ++uiPos;
    if (uiPos >= in_strLine.size() || in_strLine[uiPos] != '=') return false;
    ++uiPos;
    while (uiPos < in_strLine.size() && in_strLine[uiPos] == ' ') ++uiPos;
    out_strValue = in_strLine.substr(uiPos);
    return true;
}

// Tries the line; if it does not resolve, takes its first reference that cannot be resolved
// outside the pending lines, replaces every occurrence with the value text of the first pending
// line after in_uiIndex defining that name, and tries again. Each search starts after the original
// line, not after the line that supplied a value.
bool resolve(const ParameterTrie& in_trie, const ParameterTrie* in_pOther, std::string in_strLine,
             const ParameterTrie::LineVector& in_vLines, std::size_t in_uiIndex, std::string& out_strResolved) {
    // Both limits end rewrites that cannot finish: 100 rounds stop cycles and 10000 characters
    // stop text that keeps growing.
    for (int iRewrite = 0; iRewrite < 100 && in_strLine.size() < 10000; ++iRewrite) {
        out_strResolved.clear();
        if (in_trie.substituteVars(in_strLine, out_strResolved, in_pOther)) return true;
        std::string strName;
        ParameterTrie::KeyMatch match;
        const char* const pEnd = in_strLine.data() + in_strLine.size();
        // getKey walks the references in order, with p moved to the end of each match.
        for (const char* p = in_strLine.data(); ParameterTrie::getKey(p, pEnd, match); p = match.szRefEnd) {
            if (resolvable(in_trie, in_pOther, match.name())) continue;
            strName = match.name();
            break;
        }
        std::string strValue;
        std::size_t j = in_uiIndex + 1;
        while (j < in_vLines.size() && !definedBy(in_vLines[j], strName, strValue)) ++j;
        // No later pending line defines the name, so the line stays unresolved.
        if (j == in_vLines.size()) return false;
        const std::string strReference = "${" + strName + "}";
        // The search resumes after the inserted value, so a value containing the same reference is
        // not replaced again in this round.
        for (std::size_t uiAt = in_strLine.find(strReference); uiAt != std::string::npos;
             uiAt = in_strLine.find(strReference, uiAt + strValue.size())) {
            in_strLine.replace(uiAt, strReference.size(), strValue);
        }
    }
    return false;
}

// The read, with the retry done by the rewrite.
std::size_t read(ParameterTrie& io_trie, const std::string& in_strText, const ParameterTrie* in_pOther) {
    // Each line is stored when it resolves on reading; otherwise the substitution output is kept
    // for the retry.
    ParameterTrie::LineVector vPending;
    std::istringstream in(in_strText);
    std::string strLine;
    std::string strResolved;
    while (std::getline(in, strLine)) {
        strResolved.clear();
        if (io_trie.substituteVars(strLine, strResolved, in_pOther)) io_trie.addToTrie(nullptr, strResolved);
        else vPending.push_back(strResolved);
    }
    std::size_t uiLeft = 0;
    // Pending lines are retried once each in file order, and each success is stored before the
    // next is tried, so later lines can use it.
    for (std::size_t i = 0; i < vPending.size(); ++i) {
        if (resolve(io_trie, in_pOther, vPending[i], vPending, i, strResolved)) io_trie.addToTrie(nullptr, strResolved);
        else ++uiLeft;
    }
    // This count is compared with the size of the real read's pending vector.
    return uiLeft;
}

} // namespace TextRewrite

TEST_F(ParameterTrieTest, PendingLinesResolveAsTheTextRewriteDoes) {
    // Random files over a few names, with forward and backward references,
    // names defined twice, names spelt with blanks or a trailing dot,
    // references to the other configuration and the environment, cycles
    // and missing names.
    Logger trieLogger(kTrieLogger);
    const LogLevel savedLevel = trieLogger.getLogLevel();
    // Silences the warnings and DEBUG lines of thousands of files; the level is restored at the
    // end.
    trieLogger.setLogLevel(ERROR_LOG_LEVEL);
    ::setenv("TELVARO_PT_ENV", "E", 1);
    ParameterTrie other;
    PV otherValue;
    otherValue = "O";
    other.setParameter("o", otherValue);
    // b is defined both in the other trie and by generated lines, so the precedence between them
    // is exercised.
    other.setParameter("b", otherValue);
    const char* const aszNames[] = {"a", "b", "c", "d", "e", "f", "g", "a."};
    // The references include a name with a trailing blank, one from the other trie, one from the
    // environment and one defined nowhere; the index ranges below match the sizes 8, 12 and 5.
    const char* const aszReferences[] = {"a", "b", "c", "d", "e", "f", "g", "a.", "o", "TELVARO_PT_ENV", "missing", "c "};
    const char* const aszSeparators[] = {" = ", "=", "  =  ", " =", "= "};
    // A fixed seed makes every run generate the same files.
    std::srand(2024);
    int iDiffering = 0;
    for (int iFile = 0; iFile < 3000; ++iFile) {
        std::string strText;
        // Each file has 1 to 9 lines and each value 1 to 4 parts, a part being a letter one time
        // in three and otherwise a reference.
        const int iLines = 1 + std::rand() % 9;
        for (int iLine = 0; iLine < iLines; ++iLine) {
            strText += aszNames[std::rand() % 8];
            strText += aszSeparators[std::rand() % 5];
            for (int iPart = std::rand() % 4; iPart >= 0; --iPart) {
                if (std::rand() % 3 == 0) {
                    strText += static_cast<char>('p' + std::rand() % 3);
                } else {
                    strText += "${";
                    strText += aszReferences[std::rand() % 12];
                    strText += "}";
                }
            }
            strText += '\n';
        }
        ParameterTrie expected;
        // The model fills its own trie from the same text, so both start empty.
        const std::size_t uiExpectedLeft = TextRewrite::read(expected, strText, &other);
        ParameterTrie trie;
        ParameterTrie::LineVector vPending;
        std::istringstream in(strText);
        trie.read(in, nullptr, '\n', true, &vPending, &other);
        // The rewrite takes a name reached twice on different paths for
        // a cycle only when it is still unresolved after 100 rewrites: the
        // files here never get near that.
        EXPECT_EQ(entriesOf(trie), entriesOf(expected)) << strText;
        EXPECT_EQ(vPending.size(), uiExpectedLeft) << strText;
        if (entriesOf(trie) != entriesOf(expected)) ++iDiffering;
        // After more than three differing files the loop stops, keeping the failure output short.
        if (iDiffering > 3) break;
    }
    ::unsetenv("TELVARO_PT_ENV");
    trieLogger.setLogLevel(savedLevel);
}

TEST_F(ParameterTrieTest, UnresolvedPendingLinesStayAsWritten) {
    ParameterTrie::LineVector vPending;
    // Lines left pending keep their original text, with no partial substitution.
    ASSERT_TRUE(readText("b = ${c}/x\nc = ${d}\n", &vPending));
    EXPECT_EQ(vPending, ParameterTrie::LineVector({"b = ${c}/x", "c = ${d}"}));
    // The next read supplies the missing name.
    ASSERT_TRUE(readText("d = /srv\n", &vPending));
    EXPECT_TRUE(vPending.empty());
    EXPECT_EQ(textOf(valueOf(m_trie, "b")), "/srv/x");
    EXPECT_EQ(textOf(valueOf(m_trie, "c")), "/srv");
}

TEST_F(ParameterTrieTest, LongChainsOfForwardReferencesResolve) {
    // (no message per line)
    Logger trieLogger(kTrieLogger);
    const LogLevel savedLevel = trieLogger.getLogLevel();
    trieLogger.setLogLevel(ERROR_LOG_LEVEL);
    // (names in groups of 100: one node with tens of thousands of similar
    // short names is slow to fill whatever the resolution does)
    const auto name = [](int i) { return "g" + std::to_string(i / 100) + ".c" + std::to_string(i); };
    // Each line refers to the next, so every line but the last waits and the whole chain must
    // resolve at the end of the read.
    for (const int iLines : {2000, 50000}) {
        std::ostringstream text;
        for (int i = 0; i < iLines - 1; ++i) text << name(i) << " = ${" << name(i + 1) << "}\n";
        text << name(iLines - 1) << " = end\n";
        ParameterTrie trie;
        ParameterTrie::LineVector vPending;
        std::istringstream in(text.str());
        trie.read(in, nullptr, '\n', true, &vPending, nullptr);
        EXPECT_FALSE(in.fail());
        EXPECT_TRUE(vPending.empty());
        // Samples the first, second, middle and last two links.
        for (const int i : {0, 1, iLines / 2, iLines - 2, iLines - 1}) {
            EXPECT_EQ(textOf(valueOf(trie, name(i).c_str())), "end") << i;
        }
    }
    // The same chain closed into a cycle stays pending, line for line.
    std::ostringstream text;
    // The modulo makes c1999 refer back to c0.
    for (int i = 0; i < 2000; ++i) text << "c" << i << " = ${c" << (i + 1) % 2000 << "}\n";
    ParameterTrie trie;
    ParameterTrie::LineVector vPending;
    std::istringstream in(text.str());
    trie.read(in, nullptr, '\n', true, &vPending, nullptr);
    EXPECT_EQ(vPending.size(), 2000u);
    EXPECT_TRUE(entriesOf(trie).empty());
    trieLogger.setLogLevel(savedLevel);
}

TEST_F(ParameterTrieTest, ExpandingReferencesAreCappedInsteadOfExhaustingMemory) {
    // (the values are large: keep the DEBUG lines that quote them unwritten)
    Logger trieLogger(kTrieLogger);
    const LogLevel savedLevel = trieLogger.getLogLevel();
    trieLogger.setLogLevel(ERROR_LOG_LEVEL);
    // Each line doubles the previous one: 40 lines would reach a terabyte.
    std::string strText = "v0 = 0123456789abcdef\n";
    for (int i = 1; i <= 40; ++i) {
        strText += "v" + std::to_string(i) + " = ${v" + std::to_string(i - 1) + "}${v" + std::to_string(i - 1) + "}\n";
    }
    ParameterTrie::LineVector vPending;
    // The result is left unchecked: what matters is where the cap stops the read.
    readText(strText, &vPending);
    EXPECT_FALSE(vPending.empty());
    EXPECT_TRUE(m_capture.contains(kTrieLogger, "characters after substitution", ERROR_LOG_LEVEL));
    // v15 holds 16 << 15 characters; v16 would exceed the cap with its name.
    const PV big = valueOf(m_trie, "v15");
    ASSERT_EQ(big.getType(), PV::STRING_TYPE);
    EXPECT_EQ(textOf(big).size(), 16u << 15);
    EXPECT_EQ(valueOf(m_trie, "v16").getType(), PV::UNDEF_TYPE);
    // The first line over the cap stays pending as written.
    EXPECT_EQ(vPending.front(), "v16 = ${v15}${v15}");

    // Expansion through pending lines is capped as well.
    ParameterTrie trie;
    // w20 is never defined, so nothing can resolve, yet following x through the pending lines
    // doubles the references at each of twenty levels; the cap must end that expansion.
    std::string strPending = "x = ${w0}\n";
    for (int i = 0; i < 20; ++i) {
        strPending += "w" + std::to_string(i) + " = ${w" + std::to_string(i + 1) + "}${w" + std::to_string(i + 1) + "}\n";
    }
    vPending.clear();
    std::istringstream in(strPending);
    trie.read(in, nullptr, '\n', true, &vPending, nullptr);
    EXPECT_FALSE(vPending.empty());
    EXPECT_EQ(valueOf(trie, "x").getType(), PV::UNDEF_TYPE);
    trieLogger.setLogLevel(savedLevel);
}

TEST_F(ParameterTrieTest, SubstitutedTextOfOneReadIsCapped) {
#if defined(__SANITIZE_THREAD__)
    // One thread scanning tens of MiB of substituted text: over three minutes
    // under ThreadSanitizer, which has nothing to look at here.
    GTEST_SKIP() << "tens of MiB of text take minutes under ThreadSanitizer";
#endif
    // Short lines that each refer to a value of about 1 MiB: 100 of them
    // (a file of about 1.5 kB) would create 100 MiB.
    Logger trieLogger(kTrieLogger);
    const LogLevel savedLevel = trieLogger.getLogLevel();
    trieLogger.setLogLevel(ERROR_LOG_LEVEL);
    ParameterTrie other;
    PV big;
    // The value is 64 characters under the per-line cap, so a short line referring to it stays
    // within that cap and only the per-read cap can stop the read.
    big = std::string(ParameterTrie::s_uiMaxSubstitutedLineLength - 64, 'v').c_str();
    other.setParameter("big", big);
    // How many such lines fit under the cap.
    const std::size_t uiFits =
        ParameterTrie::s_uiMaxSubstitutionTextPerRead / (ParameterTrie::s_uiMaxSubstitutedLineLength - 64);

    std::string strDirect;
    for (int i = 0; i < 100; ++i) strDirect += "k" + std::to_string(i) + " = ${big}\n";
    // The same through lines put aside: they refer to a name defined at the
    // end of the file.
    std::string strPending;
    for (int i = 0; i < 100; ++i) strPending += "k" + std::to_string(i) + " = ${fwd}\n";
    strPending += "fwd = ${big}\n";

    for (const std::string* pText : {&strDirect, &strPending}) {
        ParameterTrie trie;
        LogCapture capture;
        ParameterTrie::LineVector vPending;
        std::istringstream in(*pText);
        trie.read(in, nullptr, '\n', true, &vPending, &other);
        // Reaching the per-read cap fails the read and logs the message below.
        EXPECT_TRUE(in.fail());
        EXPECT_TRUE(capture.contains(kTrieLogger, "Unable to load parameters: substituting references needs more than",
                                     ERROR_LOG_LEVEL))
            << capture.dump();
        std::size_t uiStored = 0;
        for (int i = 0; i < 100; ++i) {
            // (looked at in place: a copy of each value would cost a MiB)
            const ParameterTrie::const_iterator it = static_cast<const ParameterTrie&>(trie).find(("k" + std::to_string(i)).c_str());
            if (!it.isEnd() && it.getValue().getType() != PV::UNDEF_TYPE) ++uiStored;
        }
        EXPECT_GT(uiStored, 0u);
        EXPECT_LE(uiStored, uiFits);
        // The lines not tried stay pending.
        if (pText == &strPending) {
            // Every line is either stored or still pending: none is lost.
            EXPECT_EQ(uiStored + vPending.size(), 100u);
        }
    }

    // Under the cap the same values load.
    ParameterTrie trie;
    std::string strFew;
    for (int i = 0; i < 10; ++i) strFew += "k" + std::to_string(i) + " = ${big}\n";
    std::istringstream in(strFew);
    // Ten lines stay under the per-read cap, so the read succeeds even without a pending vector.
    trie.read(in, nullptr, '\n', true, nullptr, &other);
    EXPECT_FALSE(in.fail());
    EXPECT_EQ(textOf(valueOf(trie, "k9")).size(), ParameterTrie::s_uiMaxSubstitutedLineLength - 64);
    trieLogger.setLogLevel(savedLevel);
}

TEST_F(ParameterTrieTest, KeyMatching) {
    const struct {
        const char* line;
        bool found;
        const char* name;
    } cases[] = {
        {"a = ${x.y}", true, "x.y"},   {"a = ${}", true, ""},         {"a = ${a b}", true, "a b"},
        {"a = ${x", false, ""},        {"a = $x}", false, ""},        {"a = ${a${b}", true, "b"},
        {"a = ${a{b}${c}", true, "c"}, {"", false, ""},               {"$", false, ""},
    };
    // getKey reports the first complete ${...} whose name holds no brace: an inner "${" restarts
    // the match, so "${a${b}" yields b, "${a{b}" is passed over for the later ${c}, and an empty
    // name still counts.
    for (const auto& c : cases) {
        std::string strName = "unchanged";
        EXPECT_EQ(ParameterTrie::getKey(c.line, strName), c.found) << c.line;
        if (c.found) {
            EXPECT_EQ(strName, c.name) << c.line;
        }
    }
    const std::string strLine = "pre ${k} post";
    ParameterTrie::KeyMatch match;
    // The pointer form bounds the whole reference, from '$' to just past '}', so the text around
    // it can be cut out.
    ASSERT_TRUE(ParameterTrie::getKey(strLine.data(), strLine.data() + strLine.size(), match));
    EXPECT_EQ(std::string(strLine.data(), match.szRefBegin), "pre ");
    EXPECT_EQ(std::string(match.szRefBegin, match.szRefEnd), "${k}");
    EXPECT_EQ(std::string(match.szRefEnd), " post");
}

// ---------------------------------------------------------------------------
// Definitions

class ParameterTrieDefinitionsTest : public ParameterTrieTest {
protected:
    // An empty table gets three definitions of different types, each with a description; only
    // count has a default.
    ParameterTrieDefinitionsTest() : m_definitions(ParamDefs::eEMPTY_TABLE) {
        m_definitions.addParameter("voxmantle.test.count", PV::INT_TYPE, "1", false, false, "count");
        m_definitions.addParameter("voxmantle.test.name", PV::STRING_TYPE, nullptr, false, false, "name");
        m_definitions.addParameter("voxmantle.test.ratio", PV::FLOAT_TYPE, nullptr, false, false, "ratio");
    }
    ParamDefs m_definitions;
};

TEST_F(ParameterTrieDefinitionsTest, ValuesAreTypedByTheirDefinition) {
    // "42" stays a STRING and "3" becomes a FLOAT because the definition's type decides how the
    // text is read; matching types give no warning.
    ASSERT_TRUE(readText("voxmantle.test.name = 42\nvoxmantle.test.ratio = 3\n", nullptr, &m_definitions));
    EXPECT_EQ(valueOf(m_trie, "voxmantle.test.name").getType(), PV::STRING_TYPE);
    EXPECT_EQ(valueOf(m_trie, "voxmantle.test.ratio").getType(), PV::FLOAT_TYPE);
    EXPECT_EQ(m_capture.count(kTrieLogger, "", WARN_LOG_LEVEL), 0u) << m_capture.dump();
}

TEST_F(ParameterTrieDefinitionsTest, WrongTypeIsStoredAsReadWithAWarning) {
    // A value that cannot take the defined type is kept in the type its text gives, with a warning
    // naming both.
    ASSERT_TRUE(readText("voxmantle.test.count = many\n", nullptr, &m_definitions));
    EXPECT_EQ(textOf(valueOf(m_trie, "voxmantle.test.count")), "many");
    EXPECT_TRUE(m_capture.hasExact(kTrieLogger,
                                   "Parameter voxmantle.test.count with type STRING has wrong type. Should be INT",
                                   WARN_LOG_LEVEL))
        << m_capture.dump();
}

TEST_F(ParameterTrieDefinitionsTest, UnknownNamesAreKeptWithAWarningExceptLog4cplus) {
    // cont misspells a defined name; log4cplusX.a shows the exemption also covers names that only
    // start with the library's name.
    ASSERT_TRUE(readText("voxmantle.test.cont = 2\nlog4cplus.rootLogger = INFO, A\nlog4cplusX.a = 1\n", nullptr,
                         &m_definitions));
    EXPECT_EQ(static_cast<int>(valueOf(m_trie, "voxmantle.test.cont")), 2);
    EXPECT_TRUE(m_capture.hasExact(kTrieLogger,
                                   "Unknown parameter : voxmantle.test.cont. Closest known parameter : "
                                   "voxmantle.test.count",
                                   WARN_LOG_LEVEL))
        << m_capture.dump();
    // Every name beginning "log4cplus" is left to the logging library.
    EXPECT_EQ(m_capture.count(kTrieLogger, "Unknown parameter : log4cplus"), 0u);
    EXPECT_EQ(textOf(valueOf(m_trie, "log4cplus.rootLogger")), "INFO, A");
    // Looking for the closest name must not trip an assertion.
    EXPECT_EQ(m_capture.count(kAssertionLogger, ""), 0u);
}

TEST_F(ParameterTrieDefinitionsTest, FarTooLongUnknownNamesAreKeptWithoutACloseName) {
    // A file of 1 MB: ten unknown names of 100,000 characters.
    std::string strText;
    // Each name is the ten-character prefix, 99989 x characters and one digit: 100000 characters,
    // distinct by the digit.
    for (int i = 0; i < 10; ++i) strText += "voxmantle." + std::string(100000 - 11, 'x') + std::to_string(i) + " = 1\n";
    // The shared full table is used, so the suggestion search runs over every real definition.
    ASSERT_TRUE(readText(strText, nullptr, &ParameterInfoDB::getInstance()));
    EXPECT_EQ(entriesOf(m_trie).size(), 10u);
    const auto warnings = m_capture.find(kTrieLogger, "Unknown parameter : voxmantle.xxx");
    ASSERT_EQ(warnings.size(), 10u);
    for (const auto& warning : warnings) {
        const std::string strEnd = ". Closest known parameter : ";
        ASSERT_GE(warning.strMessage.size(), strEnd.size());
        // Each warning ends right after its label, so no closest name is given.
        EXPECT_EQ(warning.strMessage.substr(warning.strMessage.size() - strEnd.size()), strEnd);
    }
}

// ---------------------------------------------------------------------------
// Tree access and writing

TEST_F(ParameterTrieTest, LookUpsOfMissingAndIntermediateNames) {
    PV value;
    value = 3;
    // Setting a.b creates a as an intermediate node without a value.
    m_trie.setParameter("a.b", value);
    EXPECT_EQ(valueOf(m_trie, "a").getType(), PV::UNDEF_TYPE);
    EXPECT_EQ(valueOf(m_trie, "a.b.c").getType(), PV::UNDEF_TYPE);
    EXPECT_EQ(valueOf(m_trie, "z").getType(), PV::UNDEF_TYPE);
    EXPECT_TRUE(m_trie.find("a.x").isEnd());
    // The cast picks the const find, whose iterator exposes the path of components.
    ParameterTrie::const_iterator it = static_cast<const ParameterTrie&>(m_trie).find("a.b");
    ASSERT_FALSE(it.isEnd());
    EXPECT_EQ(it.getPath(), std::vector<std::string>({"a", "b"}));
    std::vector<std::string> vParts(10, "old");
    EXPECT_NE(m_trie.fastFind("a.b", vParts), nullptr);
    // The vector passed to fastFind keeps its size of 10 after a successful look-up.
    EXPECT_EQ(vParts.size(), 10u);
    EXPECT_EQ(m_trie.fastFind("a.c", vParts), nullptr);

    // insert keeps an existing value, setParameter replaces it.
    PV other;
    other = 4;
    // insert reports false when the name already holds a value and leaves that value in place.
    EXPECT_FALSE(m_trie.insert("a.b", other).second);
    EXPECT_EQ(static_cast<int>(valueOf(m_trie, "a.b")), 3);
    EXPECT_TRUE(m_trie.setParameter("a.b", other));
    EXPECT_EQ(static_cast<int>(valueOf(m_trie, "a.b")), 4);
}

TEST_F(ParameterTrieTest, WriteJoinsEntriesWithTheSeparatorOnly) {
    PV one;
    one = 1;
    PV yes;
    yes = true;
    m_trie.setParameter("a.b", one);
    m_trie.setParameter("c", yes);
    std::ostringstream out;
    m_trie.write(out);
    // The walk order is not fixed, so both orders are accepted; the separator joins entries and
    // none follows the last.
    EXPECT_TRUE(out.str() == "a.b=1\nc=true" || out.str() == "c=true\na.b=1") << out.str();

    std::ostringstream semi;
    m_trie.write(semi, ';');
    EXPECT_TRUE(semi.str() == "a.b=1;c=true" || semi.str() == "c=true;a.b=1") << semi.str();

    ParameterTrie root;
    PV text;
    text = "r";
    // A value set under the empty name belongs to the root and is written with an empty name.
    root.setParameter("", text);
    std::ostringstream rootOut;
    rootOut << root;
    EXPECT_EQ(rootOut.str(), "=r");
}

TEST_F(ParameterTrieTest, WrittenFormReadsBackToTheSameTrie) {
    ASSERT_TRUE(readText("a.b = 1\na.c = text with blanks\nd = false\ne.f.g = 2.5\nh = \n"));
    std::ostringstream out;
    m_trie.write(out);
    ParameterTrie copy;
    std::istringstream in(out.str());
    // Substitution is off for the read-back, so the written text is taken as it stands.
    copy.read(in, nullptr, '\n', false, nullptr, nullptr);
    EXPECT_FALSE(in.fail());
    // Names, types and value texts must all survive, including the empty value of h.
    EXPECT_EQ(entriesOf(copy), entriesOf(m_trie));
}

TEST_F(ParameterTrieTest, CopiesAreDeep) {
    ASSERT_TRUE(readText("a.b = x\n"));
    // Changing the copy must leave the original's value alone.
    ParameterTrie copy(m_trie);
    PV changed;
    changed = "y";
    copy.setParameter("a.b", changed);
    EXPECT_EQ(textOf(valueOf(m_trie, "a.b")), "x");
    ParameterTrie assigned;
    assigned = copy;
    EXPECT_EQ(textOf(valueOf(assigned, "a.b")), "y");
    // Self-assignment must keep the contents.
    assigned = assigned;
    EXPECT_EQ(textOf(valueOf(assigned, "a.b")), "y");
}

TEST_F(ParameterTrieTest, ConvertToCopiesEveryParameterAsText) {
    ASSERT_TRUE(readText("log4cplus.rootLogger = INFO, A\nvoxmantle.n = 3\n"));
    log4cplus::helpers::Properties properties;
    properties.setProperty("kept", "yes");
    // convertTo adds each parameter as text to the properties and keeps what they already held.
    m_trie.convertTo(properties);
    EXPECT_EQ(properties.getProperty("log4cplus.rootLogger"), "INFO, A");
    EXPECT_EQ(properties.getProperty("voxmantle.n"), "3");
    EXPECT_EQ(properties.getProperty("kept"), "yes");
}

TEST_F(ParameterTrieTest, EnvironmentSubstitutionOverABuiltTrie) {
    ::setenv("TELVARO_PT_DIR", "/var/x", 1);
    ::setenv("TELVARO_PT_KEY", "k.v", 1);
    ::unsetenv("TELVARO_PT_UNSET");
    PV raw;
    raw = 1;
    // An INT value has no text to substitute and must keep its type.
    m_trie.setParameter("n", raw);
    raw = "${TELVARO_PT_DIR}/f";
    m_trie.setParameter("a", raw);
    raw = "${TELVARO_PT_UNSET}";
    m_trie.setParameter("b", raw);
    raw = "1";
    // The key splits at the dots outside the reference, into p, the reference and q.
    m_trie.setParameter("p.${TELVARO_PT_KEY}.q", raw);
    // An unset variable stays as written and does not make the call fail.
    EXPECT_TRUE(m_trie.substituteEnvVarsInValues());
    EXPECT_EQ(textOf(valueOf(m_trie, "a")), "/var/x/f");
    EXPECT_EQ(textOf(valueOf(m_trie, "b")), "${TELVARO_PT_UNSET}");
    EXPECT_EQ(valueOf(m_trie, "n").getType(), PV::INT_TYPE);

    EXPECT_TRUE(m_trie.substituteEnvVarsInKeys());
    // The variable's dot stays inside one component.
    ParameterValueTrie* pP = m_trie.findChild("p");
    ASSERT_NE(pP, nullptr);
    EXPECT_NE(pP->findChild("k.v"), nullptr);
    EXPECT_EQ(textOf(valueOf(m_trie, "a")), "/var/x/f");

    raw = "${TELVARO_PT_DIR";
    m_trie.setParameter("broken", raw);
    // An unclosed reference makes value substitution report failure and log the offending text.
    EXPECT_FALSE(m_trie.substituteEnvVarsInValues());
    EXPECT_TRUE(m_capture.hasExact(kTrieLogger, "failed to substitute environment variables in ${TELVARO_PT_DIR",
                                   ERROR_LOG_LEVEL));
    ::unsetenv("TELVARO_PT_DIR");
    ::unsetenv("TELVARO_PT_KEY");
}

// ---------------------------------------------------------------------------
// Parameter

TEST(ParameterTest, ReadingOneLine) {
    LogCapture capture;
    // Target UNDEF lets the text pick the type and target STRING keeps digits as text. A text that
    // cannot take the target type gives INIT_WRONG_TYPE with the value in its own type, and a line
    // without '=' gives INIT_FAILED with an empty name and an UNDEF value.
    const struct {
        const char* text;
        PV::Type target;
        Parameter::InitResult result;
        const char* name;
        PV::Type type;
    } cases[] = {
        {"  x.y  = 12 ", PV::UNDEF_TYPE, Parameter::INIT_OK, "x.y", PV::INT_TYPE},
        {"x = 12", PV::INT_TYPE, Parameter::INIT_OK, "x", PV::INT_TYPE},
        {"x = 12", PV::STRING_TYPE, Parameter::INIT_OK, "x", PV::STRING_TYPE},
        {"x = twelve", PV::INT_TYPE, Parameter::INIT_WRONG_TYPE, "x", PV::STRING_TYPE},
        {"x = true", PV::FLOAT_TYPE, Parameter::INIT_WRONG_TYPE, "x", PV::BOOL_TYPE},
        {"no separator", PV::UNDEF_TYPE, Parameter::INIT_FAILED, "", PV::UNDEF_TYPE},
    };
    for (const auto& c : cases) {
        Parameter parameter;
        EXPECT_EQ(parameter.initFromText(c.text, c.target), c.result) << c.text;
        EXPECT_EQ(parameter.getName(), c.name) << c.text;
        EXPECT_EQ(parameter.getValue().getType(), c.type) << c.text;
    }
    Parameter parameter;
    // A null text fails the same way.
    EXPECT_EQ(parameter.initFromText(nullptr, PV::UNDEF_TYPE), Parameter::INIT_FAILED);
}

TEST(ParameterTest, NameCursorStopsAfterTheFirstEquals) {
    Parameter parameter;
    const char* szCursor = " a b =c=d";
    // initNameFromText trims the name and moves the cursor just past the first '=', leaving the
    // rest, later '=' signs included, for the value.
    ASSERT_TRUE(parameter.initNameFromText(szCursor));
    EXPECT_EQ(parameter.getName(), "a b");
    EXPECT_STREQ(szCursor, "c=d");
}

TEST(ParameterTest, DumpAndStreamForms) {
    Parameter parameter;
    ASSERT_EQ(parameter.initFromText("x = 5", PV::UNDEF_TYPE), Parameter::INIT_OK);
    std::ostringstream dump;
    // dump labels name, type and value, while the stream form is the plain name=value line.
    parameter.dump(dump);
    EXPECT_EQ(dump.str(), "name=x type=INT value=5");
    std::ostringstream plain;
    plain << parameter;
    EXPECT_EQ(plain.str(), "x=5");
}

TEST(ParameterTest, LoggingHelpers) {
    LogCapture capture;
    // Both helpers log to the Parameter logger: a missing required parameter at ERROR, a used
    // value at the level given.
    Parameter::logUndefinedParameter("voxmantle.x", PV::INT_TYPE);
    EXPECT_TRUE(capture.hasExact(kParameterLogger, "Telvaro parameter voxmantle.x(INT) must be defined",
                                 ERROR_LOG_LEVEL));
    PV value;
    value = "v";
    Parameter::logParameterUsage("voxmantle.y", value, DEBUG_LOG_LEVEL);
    EXPECT_TRUE(capture.hasExact(kParameterLogger, "using voxmantle parameter voxmantle.y with value v",
                                 DEBUG_LOG_LEVEL));
}

} // namespace
