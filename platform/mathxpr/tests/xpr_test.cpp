/*
 * Exercises the script evaluator end to end: the process-wide function registry, parsing and
 * linking of scripts, the limits applied while linking and evaluating, loading scripts from
 * directories, and cloning. A test user function, ScaleAdaptor, is registered at static
 * initialisation through s_bScaleRegistered and then called from scripts as testScale. Most tests
 * go through Linked, which builds an evaluator holding the variable "audio", adds the script text
 * under the name "s", then links and configures it. The tests then assign "audio" and evaluate
 * "s.<name>". Registrations stay in the singleton registry, so later tests see names that earlier
 * ones added.
 */
#include <mathxpr/MathXpr.h>
#include <mathxpr/MathXprUserFunction.h>

#include "LogCapture.h"
#include "TempDir.h"

#include <telvaro/ParameterTrie.h>

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

using namespace Telvaro;
using namespace Telvaro::Math;
using namespace Telvaro::Math::Xpr;

namespace {

// Copies the values into a std::vector<double>, so EXPECT_EQ can compare them against a braced
// list and print both sides on failure.
std::vector<double> plain(const DoubleVector& in_v) { return std::vector<double>(in_v.begin(), in_v.end()); }

// A user function for the tests: x times "scale.factor" plus "scale.offset";
// "scale.label" is a text that must be "ok" when given.
class ScaleAdaptor : public SingleVariableFunctionImpl, public NoMemoryFunctionImpl {
public:
    // Registers the node under "testScale" with one argument, named "x"; calculate looks that
    // argument up by the same name.
    ScaleAdaptor() : SingleVariableFunctionImpl("testScale", "x") {}
    // Fails when "x" is missing or has no vector; otherwise it appends x * factor + offset for
    // each value. For example, testScale<3, 1> on {1, 2} gives {4, 7}.
    bool calculate(const ArgumentValueMap& in_args, LimitedObjPtr<DoubleVector> out_pResult) override {
        ArgumentValueMap::const_iterator it = in_args.find("x");
        if (it == in_args.end() || it->second.isNull()) return false;
        // Counted only after the argument check, so a refused call does not add to the count.
        ++s_iCalls;
        for (double d : *it->second) out_pResult->push_back(d * m_dFactor + m_dOffset);
        return true;
    }
    // Template arguments given by position map onto these names in this order: testScale<2, 0,
    // "ok"> sets the factor, the offset and the label. With three names, a fourth argument is
    // refused at link time.
    void getParameterNames(std::vector<std::string>& io_vNames) override {
        io_vNames.push_back("scale.factor");
        io_vNames.push_back("scale.offset");
        io_vNames.push_back("scale.label");
    }
    // The factor is read as an int first and as a float only if that fails, so testScale<2.5> sets
    // it to 2.5. The offset is read only as an int. A label other than "ok" makes the
    // configuration fail, which reconfigureExpressions then reports as false.
    bool configure(const ROConfiguration& in_config, const TSHandle<VirtualFileSystem>&) override {
        int i;
        float f;
        if (in_config.getIntParameter("scale.factor", i)) m_dFactor = i;
        else if (in_config.getFloatParameter("scale.factor", f)) m_dFactor = f;
        if (in_config.getIntParameter("scale.offset", i)) m_dOffset = i;
        std::string strLabel;
        if (in_config.getStringParameter("scale.label", strLabel) && strLabel != "ok") return false;
        return true;
    }
    static int s_iCalls;

private:
    // These defaults apply when a parameter is not given, as in testScale<n>, which sets only the
    // factor.
    double m_dFactor = 1.0;
    double m_dOffset = 0.0;
};
int ScaleAdaptor::s_iCalls = 0;

// Runs before any test. The registry test asserts the result and then expects a second
// registration of the same name to fail.
const bool s_bScaleRegistered = Registry::getInstance().registerFunction(
    "testScale", new Registry::ExpressionAllocatorT<UserFunctionImpl<ScaleAdaptor> >);

// An evaluator with the variable "audio", the given script as "s", linked
// and configured.
struct Linked {
    Evaluator evaluator;
    bool bLinked = false;
    explicit Linked(const std::string& in_strScript) {
        evaluator.addExpression(new DomainVariableImpl("audio"));
        std::istringstream in(in_strScript);
        // The && chain stops at the first failure, so a script that does not parse is never
        // linked. reconfigureExpressions is what passes template arguments to configure.
        bLinked = evaluator.addScript(in, "s") && evaluator.link(false) && evaluator.reconfigureExpressions();
    }
    // Assigns "audio" before fetching the function and returns false for an unknown name instead
    // of dereferencing a null handle.
    bool eval(const char* in_szFunction, const DoubleVector& in_vAudio, DoubleVector& out_v) {
        evaluator.getVariable("audio")->assign(in_vAudio);
        Handle<Function, ReferenceCount> hFunction = evaluator.getFunction(in_szFunction);
        return !hFunction.isNull() && hFunction->evaluate(out_v);
    }
};

// The registry refuses duplicate names, names containing a space and a null allocator.
// getFunctionNames keeps registration order, and newExpression returns null for an unknown name.
TEST(XprRegistry, RefusesBadAndDuplicateNamesAndKeepsOrder) {
    ASSERT_TRUE(s_bScaleRegistered);
    EXPECT_FALSE(Registry::getInstance().registerFunction(
        "testScale", new Registry::ExpressionAllocatorT<UserFunctionImpl<ScaleAdaptor> >));
    EXPECT_FALSE(Registry::getInstance().registerFunction(
        "bad name", new Registry::ExpressionAllocatorT<UserFunctionImpl<ScaleAdaptor> >));
    EXPECT_FALSE(Registry::getInstance().registerFunction("nothing", nullptr));
    EXPECT_TRUE(Registry::getInstance().registerFunction(
        "testScaleTwo", new Registry::ExpressionAllocatorT<UserFunctionImpl<ScaleAdaptor> >));
    const std::vector<std::string> vNames = Registry::getInstance().getFunctionNames();
    std::vector<std::string> vOurs;
    for (const std::string& s : vNames)
        if (s.compare(0, 9, "testScale") == 0) vOurs.push_back(s);
    EXPECT_EQ((std::vector<std::string>{"testScale", "testScaleTwo"}), vOurs);
    std::unique_ptr<Expression> pNode(Registry::getInstance().newExpression("testScale"));
    Function* pFunction = dynamic_cast<Function*>(pNode.get());
    ASSERT_NE(nullptr, pFunction);
    EXPECT_STREQ("testScale", pFunction->getName());
    EXPECT_EQ(nullptr, Registry::getInstance().newExpression("noSuchFunction"));
}

struct GoodCase {
    const char* szScript;
    const char* szFunction;
    std::vector<double> vAudio;
    std::vector<double> vExpected;
};

// Worked cases: k<3>(audio) on {1} gives 1*3+3 = 6; dualTD<1,2,3,4> on {1,1} gives a sum of 2 plus
// 1+2+3+4 = 12; testScale<scale.offset = 5>(audio + 1) on {1} gives 2*1+5 = 7.
TEST(XprScript, GoodScriptsGiveTheirValues) {
    const GoodCase cases[] = {
        {"f() = 1 + 2 * 3;", "s.f", {}, {7}},
        {"f() = (1 + 2) * 3 - -1;", "s.f", {}, {10}},
        {"f() = audio * 2;", "s.f", {1, 2, 3}, {2, 4, 6}},
        {"f() = audio + {10, 20, 30};", "s.f", {1, 2, 3}, {11, 22, 33}},
        {"f() = { audio, 5,\n  audio[0] };", "s.f", {1, 2}, {1, 2, 5, 1}},
        {"# comment\nf() = g(audio) / 4; # trailing\ng(y) = y * 2;", "s.f", {2, 4}, {1, 2}},
        {"f() = k<3>(audio);\nk<n>(x) = x * n + n;", "s.f", {1}, {6}},
        {"f() = { dualTD<480,9.6,620,12.4>(), \n        dualTD<1,2,3,4>() };\n"
         "dualTD<a,b,c,d>() = D<a, b, c, d> (audio);\nD<p,q,r,t>(x) = sum(x) + p + q + r + t;",
         "s.f", {1, 1}, {2 + 480 + 9.6 + 620 + 12.4, 2 + 10}},
        {"f() = testScale<3, 1>(audio);", "s.f", {1, 2}, {4, 7}},
        {"f() = testScale<scale.offset = 5>(audio + 1);", "s.f", {1}, {7}},
        {"f() = testScale<2.5>(audio);", "s.f", {2}, {5}},
        {"f() = testScale<2, 0, \"ok\">(audio);", "s.f", {2}, {4}},
        {"f() = t<4>();\nt<n>() = testScale<n>(audio);", "s.f", {2}, {8}},
        {"f() = { sum(audio), mean(audio), max(audio), min(audio), size(audio) };", "s.f", {1, 5, 3}, {9, 3, 5, 1, 3}},
        {"f() = abs(audio) + sqrt({4, 9}) ;", "s.f", {-1, 1}, {3, 4}},
        {"f() = {};", "s.f", {}, {}},
        {"f() = 1e-05 * 1E5 + .5;", "s.f", {}, {1.5}},
    };
    for (const GoodCase& c : cases) {
        SCOPED_TRACE(c.szScript);
        Linked linked(c.szScript);
        ASSERT_TRUE(linked.bLinked) << linked.evaluator.getLastError();
        DoubleVector v;
        ASSERT_TRUE(linked.eval(c.szFunction, DoubleVector(c.vAudio), v));
        ASSERT_EQ(c.vExpected.size(), v.size());
        // A tolerance instead of exact equality, because results such as 1e-05 * 1E5 come from
        // floating-point arithmetic.
        for (std::size_t i = 0; i < v.size(); ++i) EXPECT_NEAR(c.vExpected[i], v[i], 1e-12);
    }
}

struct BadCase {
    const char* szScript;
    const char* szError;  // expected error text
};

TEST(XprScript, FaultyScriptsGiveAnErrorWithScriptAndLine) {
    const BadCase cases[] = {
        // syntax
        {"f() = 1 +;", "script 's' line 1 column 10: expected an expression, found ';'"},
        {"f() = 1\n", "script 's' line 2 column 1: expected ';' after the definition of 'f', found end of script"},
        {"f( = 1;", "script 's' line 1 column 4: expected an argument name, found '='"},
        {"\n\nf() = 1 $ 2;", "script 's' line 3 column 9: unexpected character '$'"},
        {"f() = g<\"abc>();", "script 's' line 1 column 9: unterminated text"},
        {"f() = 1e;", "script 's' line 1 column 7: malformed number '1e'"},
        {"f() = 1e999;", "script 's' line 1 column 7: number out of range '1e999'"},
        {"f() = 1;\nf() = 2;", "script 's' line 2 column 1: 'f' is defined twice"},
        {"f(x, x) = 1;", "script 's' line 1 column 6: argument 'x' declared twice"},
        {"f() = a.b;", "script 's' line 1 column 10: expected '(' after 'a.b', found ';'"},
        // names and counts
        {"f() = nothing(audio);", "script 's' line 1 column 7: unknown function 'nothing'"},
        {"f() = other.g(audio);", "script 's' line 1 column 7: unknown script 'other'"},
        {"f() = y;", "script 's' line 1 column 7: unknown name 'y'"},
        {"f() = g(1, 2);\ng(x) = x;", "script 's' line 1 column 7: 'g' takes 1 argument, 2 given"},
        {"f() = \n sum(1, 2);", "script 's' line 2 column 2: 'sum' takes 1 argument, 2 given"},
        {"f() = testScale(audio, audio);", "script 's' line 1 column 7: 'testScale' takes 1 argument, 2 given"},
        {"f() = testScale<1,2,\"ok\",4>(audio);", "script 's' line 1 column 7: 'testScale' takes at most 3 template arguments, 4 given"},
        {"f() = testScale<scale.nothing = 1>(audio);", "script 's' line 1 column 17: 'testScale' has no parameter 'scale.nothing'"},
        {"f() = g<1>();\ng<a, b>() = a;", "script 's' line 1 column 7: 'g' takes 2 template arguments, 1 given"},
        {"f() = g<q>();\ng<a>() = a;", "script 's' line 1 column 9: 'q' is no template parameter of 'f'"},
        {"f() = g<\"t\">();\ng<a>() = a + 1;", "script 's' line 2 column 10: template parameter 'a' holds a text"},
        // cycles
        {"f() = g(audio);\ng(x) = h(x);\nh(x) = g(x) + 1;", "script 's' line 2 column 1: cycle of definitions: s.g -> s.h -> s.g"},
        {"f(x) = f(x);", "script 's' line 1 column 1: cycle of definitions: s.f -> s.f"},
    };
    for (const BadCase& c : cases) {
        SCOPED_TRACE(c.szScript);
        Telvaro::Test::LogCapture capture;
        Linked linked(c.szScript);
        EXPECT_FALSE(linked.bLinked);
        EXPECT_EQ(c.szError, linked.evaluator.getLastError());
        // Exactly one log entry under the Evaluator logger: the error must be neither lost nor
        // repeated.
        EXPECT_EQ(1u, capture.count("voxmantle.math.xpr.Evaluator", c.szError));
    }
}

TEST(XprScript, DeepNestingIsAnErrorNotACrash) {
    // 5000 nested parentheses must be refused by a depth check in the parser with "nested too
    // deeply", not by running out of stack.
    std::string strScript = "f() = " + std::string(5000, '(') + "1" + std::string(5000, ')') + ";";
    Linked linked(strScript);
    EXPECT_FALSE(linked.bLinked);
    EXPECT_NE(std::string::npos, linked.evaluator.getLastError().find("nested too deeply"));
}

TEST(XprScript, MultiplyingCallsAreStoppedByTheNodeLimit) {
    std::ostringstream oss;
    oss << "f0(x) = x + x;\n";
    // Each level calls the one below twice, so the size of the expanded call tree doubles per
    // level; f39 would need around 2^40 nodes, and the node limit refuses it while linking.
    for (int i = 1; i < 40; ++i) oss << "f" << i << "(x) = f" << i - 1 << "(x) + f" << i - 1 << "(x);\n";
    oss << "top() = f39(audio);\n";
    Linked linked(oss.str());
    EXPECT_FALSE(linked.bLinked);
    EXPECT_NE(std::string::npos, linked.evaluator.getLastError().find("too many expression nodes"));
}

// f0 makes each value eight, and f1 nests four f0, giving 8^4 = 4096 per value. f2 squares that,
// giving about 16.7 million, and f3 squares it again.
TEST(XprScript, VectorsThatMultiplyFailTheEvaluationAtTheValueLimit) {
    // f1 makes 4096 values of each one, f2 16.7 million, f3 beyond memory.
    Linked linked("f0(x) = {x, x, x, x, x, x, x, x};\n"
                  "f1(x) = f0(f0(f0(f0(x))));\n"
                  "f2(x) = f1(f1(x));\n"
                  "f3(x) = f2(f2(x));\n"
                  "one() = f1(audio);\n"
                  "huge() = f3(audio);\n");
    ASSERT_TRUE(linked.bLinked) << linked.evaluator.getLastError();
    DoubleVector v;
    // 256 * 4096 = 2^20 values, exactly the limit, which is accepted; 257 inputs give more than
    // 2^20 and fail.
    ASSERT_TRUE(linked.eval("s.one", DoubleVector(256, 1.0), v));  // 2^20 values: the limit
    EXPECT_EQ(std::size_t(1) << 20, v.size());
    Telvaro::Test::LogCapture capture;
    DoubleVector w{42.0};
    EXPECT_FALSE(linked.eval("s.one", DoubleVector(257, 1.0), w));
    EXPECT_FALSE(linked.eval("s.huge", DoubleVector(1, 1.0), w));
    // A failed evaluation leaves the caller's vector untouched, still {42}.
    EXPECT_EQ((std::vector<double>{42.0}), plain(w));
    EXPECT_TRUE(capture.contains("", "a vector of more than 1048576 values"));
}

struct EvalFailCase {
    const char* szScript;
    std::vector<double> vAudio;
};

// Every script links but fails when evaluated: mismatched lengths (2 against 3), indexes out of
// range, negative, fractional, vector-valued or NaN (0 / 0), and max or mean of an empty vector.
TEST(XprScript, EvaluationNeverReadsOutsideItsVectors) {
    const EvalFailCase cases[] = {
        {"f() = audio + {1, 2, 3};", {1, 2}},
        {"f() = audio[2];", {1, 2}},
        {"f() = audio[-1];", {1, 2}},
        {"f() = audio[0.5];", {1, 2}},
        {"f() = audio[audio];", {1, 2}},
        {"f() = audio[0 / 0];", {1, 2}},
        {"f() = max(audio);", {}},
        {"f() = mean(audio);", {}},
        {"f() = testScale<2, 0, \"wrong\">(audio);", {1}},
    };
    for (const EvalFailCase& c : cases) {
        SCOPED_TRACE(c.szScript);
        Evaluator evaluator;
        evaluator.addExpression(new DomainVariableImpl("audio"));
        std::istringstream in(c.szScript);
        ASSERT_TRUE(evaluator.addScript(in, "s") && evaluator.link(false)) << evaluator.getLastError();
        // The result is ignored here; the "wrong" label case is checked by the second call below,
        // because its failure happens during configuration, not evaluation.
        evaluator.reconfigureExpressions();
        evaluator.getVariable("audio")->assign(DoubleVector(c.vAudio));
        DoubleVector v{42.0};
        Handle<Function, ReferenceCount> hFunction = evaluator.getFunction("s.f");
        ASSERT_FALSE(hFunction.isNull());
        if (std::string(c.szScript).find("wrong") != std::string::npos) {
            EXPECT_FALSE(evaluator.reconfigureExpressions());
            continue;
        }
        EXPECT_FALSE(hFunction->evaluate(v));
        EXPECT_EQ((std::vector<double>{42.0}), plain(v));
    }
}

TEST(XprScript, AVariableWithoutValueFailsTheEvaluation) {
    Evaluator evaluator;
    evaluator.addExpression(new DomainVariableImpl("audio"));
    std::istringstream in("f() = audio;");
    ASSERT_TRUE(evaluator.addScript(in, "s") && evaluator.link(false));
    DoubleVector v;
    // "audio" was never assigned, so the variable has no vector and the evaluation must report
    // failure.
    EXPECT_FALSE(evaluator.getFunction("s.f")->evaluate(v));
}

TEST(XprEvaluator, FunctionArgumentsAreVariablesTheCallerSets) {
    Evaluator evaluator;
    std::istringstream in("input(x, y) = x * y + 1;");
    // Here the arguments of a top-level function act as variables that the caller assigns by name
    // or by index.
    ASSERT_TRUE(evaluator.addScript(in, "tester") && evaluator.link(true));
    Handle<Function, ReferenceCount> hFunction = evaluator.getFunction("tester.input");
    ASSERT_FALSE(hFunction.isNull());
    EXPECT_STREQ("tester.input", hFunction->getName());
    EXPECT_TRUE(hFunction->configure(TSHandle<VirtualFileSystem>()));
    Handle<Variable, ReferenceCount> hX = hFunction->getArgument("x");
    ASSERT_FALSE(hX.isNull());
    EXPECT_TRUE(hFunction->getArgument("z").isNull());
    // Index 1 is "y", the second argument; index 2 is past the two arguments, so the handle is
    // null.
    EXPECT_FALSE(hFunction->getArgument(1ul).isNull());
    EXPECT_TRUE(hFunction->getArgument(2ul).isNull());
    hX->assign(DoubleVector{1, 2});
    hFunction->getArgument("y")->assign(DoubleVector{3});
    DoubleVector v;
    // The single value of y applies to each value of x: {1*3+1, 2*3+1} = {4, 7}.
    ASSERT_TRUE(hFunction->evaluate(v));
    EXPECT_EQ((std::vector<double>{4, 7}), plain(v));
    // The pointer form designates the function's own vector.
    LimitedObjPtr<DoubleVector> p;
    ASSERT_TRUE(hFunction->evaluate(p));
    EXPECT_EQ((std::vector<double>{4, 7}), plain(*p));
    // Functions with template parameters are not fetched.
    std::istringstream in2("g<a>(x) = x + a;");
    ASSERT_TRUE(evaluator.addScript(in2, "t") && evaluator.link(false));
    EXPECT_TRUE(evaluator.getFunction("t.g").isNull());
    EXPECT_TRUE(evaluator.getFunction("nothing").isNull());
}

TEST(XprEvaluator, ScriptsComeFromTheScriptDirectoriesOnLink) {
    Telvaro::Test::TempDir dir;
    dir.write("tones/dtmf.xpr", "# digits\nall_dtmfs(w) = helper.twice(w) + 1;\n");
    dir.write("dsp/helper", "twice(v) = v * 2;\n");
    dir.write("dsp/broken.xpr", "x() = ;\n");
    ParameterTrie config;
    ParameterValue dirs;
    // Directories are separated by ';'; the scripts are looked up in both.
    dirs = (dir.str() + "/dsp;" + dir.str() + "/tones").c_str();
    config.insert(Evaluator::s_szScriptsDirParam, dirs);
    Evaluator evaluator;
    ASSERT_TRUE(evaluator.configure(config, TSHandle<VirtualFileSystem>()));
    evaluator.addExpression(new DomainVariableImpl("audio"));
    std::istringstream in("dtmfs() = dtmf.all_dtmfs(audio);\n");
    ASSERT_TRUE(evaluator.addScript(in, "Dtmfs_autogen"));
    // link(false) does not read the script directories, so "dtmf" stays unknown. link(true) loads
    // dtmf.xpr and helper, which have no extension.
    EXPECT_FALSE(evaluator.link(false));
    EXPECT_EQ("script 'Dtmfs_autogen' line 1 column 11: unknown script 'dtmf'", evaluator.getLastError());
    // Succeeds even though dsp/broken.xpr, in a searched directory, does not parse; that file
    // fails only when it is added by name below.
    ASSERT_TRUE(evaluator.link(true)) << evaluator.getLastError();
    EXPECT_TRUE(evaluator.hasScript("helper"));
    evaluator.getVariable("audio")->assign(DoubleVector{1, 2});
    DoubleVector v;
    ASSERT_TRUE(evaluator.getFunction("Dtmfs_autogen.dtmfs")->evaluate(v));
    // helper.twice turns {1, 2} into {2, 4}, and the + 1 in all_dtmfs gives {3, 5}.
    EXPECT_EQ((std::vector<double>{3, 5}), plain(v));

    EXPECT_FALSE(evaluator.addScript("broken"));
    EXPECT_EQ("script 'broken' line 1 column 7: expected an expression, found ';'", evaluator.getLastError());
    EXPECT_FALSE(evaluator.addScript("missing"));
    EXPECT_EQ("script 'missing' not found in the script directories", evaluator.getLastError());
    // Names containing ".." or a '/' are refused, so addScript stays inside the script
    // directories.
    EXPECT_FALSE(evaluator.addScript("../tones/dtmf"));
    EXPECT_FALSE(evaluator.addScript("a/b"));
}

TEST(XprEvaluator, VariablesAreNamedAndUnique) {
    Evaluator evaluator;
    EXPECT_TRUE(evaluator.addExpression(new DomainVariableImpl("audio")));
    EXPECT_FALSE(evaluator.addExpression(new DomainVariableImpl("audio")));
    // Variables are keyed by name: a second "audio" and an empty name are both refused.
    EXPECT_FALSE(evaluator.addExpression(new DomainVariableImpl("")));
}

TEST(XprEvaluator, ACloneCarriesScriptsVariablesAndConfiguredFunctions) {
    Linked linked("f() = testScale<3>(audio) + g(audio);\ng(x) = x;");
    ASSERT_TRUE(linked.bLinked) << linked.evaluator.getLastError();
    linked.evaluator.getVariable("audio")->assign(DoubleVector{1});
    std::unique_ptr<Evaluator> pCopy(dynamic_cast<Evaluator*>(linked.evaluator.clone()));
    ASSERT_TRUE(pCopy);
    EXPECT_TRUE(pCopy->isLinked());
    Handle<Function, ReferenceCount> hSource = linked.evaluator.getFunction("s.f");
    Handle<Function, ReferenceCount> hCopy = pCopy->getFunction("s.f");
    ASSERT_FALSE(hCopy.isNull());
    EXPECT_NE(hSource.get(), hCopy.get());
    // The copy's variable started with the source's value and is its own.
    DoubleVector v;
    ASSERT_TRUE(hCopy->evaluate(v));
    // testScale<3> gives 3 and g gives 1, so 4. This shows the copy carries the configured factor
    // and the value of "audio".
    EXPECT_EQ((std::vector<double>{4}), plain(v));
    pCopy->getVariable("audio")->assign(DoubleVector{2});
    LimitedObjPtr<DoubleVector> pSource;
    ASSERT_TRUE(hSource->evaluate(pSource));
    ASSERT_TRUE(hCopy->evaluate(v));
    EXPECT_EQ((std::vector<double>{8}), plain(v));
    // After the copy's "audio" is set to 2, the copy gives 6 + 2 = 8 while the source still gives
    // 4: the two variables are separate.
    EXPECT_EQ((std::vector<double>{4}), plain(*pSource));
    std::ostringstream oss;
    hCopy->write(oss);
    EXPECT_EQ("s.f()", oss.str());
}

TEST(XprEvaluator, AnExpressionThatIsNoVariableIsRefused) {
    Evaluator evaluator;
    Registry::getInstance().registerFunction(
        "testScaleThree", new Registry::ExpressionAllocatorT<UserFunctionImpl<ScaleAdaptor> >);
    // testScaleThree creates a function node, not a variable, so addExpression refuses it and sets
    // the last error.
    EXPECT_FALSE(evaluator.addExpression(Registry::getInstance().newExpression("testScaleThree")));
    EXPECT_EQ("only variables can be added to an evaluator", evaluator.getLastError());
}

} // namespace
