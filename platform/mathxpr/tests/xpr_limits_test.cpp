// Hostile scripts against the evaluator's limits: a long chain of
// definitions is refused by the linker on a small thread stack, scripts
// whose vectors are each within their limit but many fail their evaluation,
// a copy gets a budget of its own, and numbers reach user functions however
// the script wrote them.
#include <mathxpr/MathXpr.h>
#include <mathxpr/MathXprUserFunction.h>

#include "LogCapture.h"

#include <telvaro/ParameterTrie.h>

#include <gtest/gtest.h>

#include <pthread.h>

#include <memory>
#include <sstream>
#include <string>

namespace {

using namespace Telvaro;
using namespace Telvaro::Math;
using namespace Telvaro::Math::Xpr;

// Links in_strScript as "s" (with the variable "audio") on a thread of a
// 1 MB stack; the link result and the evaluator's last error.
struct SmallStackLink {
    std::string strScript;
    bool bLinked = false;
    std::string strError;

    static void* run(void* in_p) {
        SmallStackLink& self = *static_cast<SmallStackLink*>(in_p);
        Evaluator evaluator;
        evaluator.addExpression(new DomainVariableImpl("audio"));
        std::istringstream in(self.strScript);
        self.bLinked = evaluator.addScript(in, "s") && evaluator.link(false);
        self.strError = evaluator.getLastError();
        return nullptr;
    }
    bool linkOnSmallStack() {
        pthread_attr_t attr;
        pthread_attr_init(&attr);
#if defined(__SANITIZE_THREAD__)
        // ThreadSanitizer's instrumentation makes every frame of the linker
        // several times larger: the same depth needs more room.
        pthread_attr_setstacksize(&attr, 8 << 20);
#else
        pthread_attr_setstacksize(&attr, 1 << 20);
#endif
        pthread_t thread;
        const bool bStarted = pthread_create(&thread, &attr, &SmallStackLink::run, this) == 0;
        pthread_attr_destroy(&attr);
        if (bStarted) pthread_join(thread, nullptr);
        return bStarted;
    }
};

// f0() = f1() + 1; f1() = f2() + 1; ... f<n>() = audio;
std::string chain(int in_iLength) {
    std::ostringstream oss;
    for (int i = 0; i < in_iLength; ++i) oss << "f" << i << "() = f" << i + 1 << "() + 1;\n";
    oss << "f" << in_iLength << "() = audio;\n";
    return oss.str();
}

TEST(XprLimits, LongChainOfDefinitionsIsRefusedNotACrash) {
    struct Case {
        int iLength;
        bool bLinks;
    };
    for (const Case& c : {Case{50, true}, Case{3000, false}, Case{20000, false}}) {
        SCOPED_TRACE(c.iLength);
        SmallStackLink link;
        link.strScript = chain(c.iLength);
        Telvaro::Test::LogCapture capture;
        ASSERT_TRUE(link.linkOnSmallStack());
        EXPECT_EQ(c.bLinks, link.bLinked) << link.strError;
        if (!c.bLinks) {
            EXPECT_NE(std::string::npos, link.strError.find("more than 512 deep")) << link.strError;
        }
    }
}

TEST(XprLimits, ChainThatPassesTheChecksEvaluates) {
    Evaluator evaluator;
    evaluator.addExpression(new DomainVariableImpl("audio"));
    std::istringstream in(chain(100));
    ASSERT_TRUE(evaluator.addScript(in, "s"));
    ASSERT_TRUE(evaluator.link(false));
    evaluator.getVariable("audio")->assign(DoubleVector{1.0, 2.0});
    DoubleVector v;
    ASSERT_TRUE(evaluator.getFunction("s.f0")->evaluate(v));
    EXPECT_EQ((DoubleVector{101.0, 102.0}), v);
}

// Forty functions each making a vector of 2^19 values from 2^17 of audio:
// each within the limit of one vector, 2.5 times the budget together.
std::string manyVectors() {
    std::ostringstream oss;
    for (int i = 0; i < 40; ++i) oss << "v" << i << "() = {audio, audio, audio, audio} * " << i << ";\n";
    return oss.str();
}

TEST(XprLimits, ManyLargeVectorsFailOnceTheBudgetIsSpent) {
    Evaluator evaluator;
    evaluator.addExpression(new DomainVariableImpl("audio"));
    std::istringstream in(manyVectors());
    ASSERT_TRUE(evaluator.addScript(in, "s"));
    ASSERT_TRUE(evaluator.link(false));
    evaluator.getVariable("audio")->assign(DoubleVector(1 << 17, 0.5));
    Telvaro::Test::LogCapture capture;
    int iOk = 0;
    int iFailed = 0;
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 40; ++i) {
            DoubleVector v;
            if (evaluator.getFunction(("s.v" + std::to_string(i)).c_str())->evaluate(v)) {
                ++iOk;
                EXPECT_EQ(std::size_t(1) << 19, v.size());
            } else {
                ++iFailed;
            }
        }
    }
    // Two nodes of 2^19 values per function (the vector and the product):
    // eight functions fit in 2^23 values.
    EXPECT_EQ(2 * 8, iOk);
    EXPECT_EQ(2 * 32, iFailed);
    EXPECT_TRUE(capture.contains("voxmantle.math.xpr.Expression", "values in all"));

    // A copy has a budget of its own, and the original keeps working.
    std::unique_ptr<Evaluator> pCopy(evaluator.clone());
    pCopy->getVariable("audio")->assign(DoubleVector(1 << 17, 0.25));
    DoubleVector v;
    EXPECT_TRUE(pCopy->getFunction("s.v3")->evaluate(v));
    EXPECT_EQ(0.75, v[0]);
    EXPECT_TRUE(evaluator.getFunction("s.v3")->evaluate(v));
    EXPECT_EQ(1.5, v[0]);
}

TEST(XprLimits, FreedBudgetCanBeUsedAgain) {
    for (int i = 0; i < 3; ++i) {
        // Each link builds new nodes; the old tree and its charge go with it.
        Evaluator evaluator;
        evaluator.addExpression(new DomainVariableImpl("audio"));
        std::istringstream script(manyVectors());
        ASSERT_TRUE(evaluator.addScript(script, "s"));
        ASSERT_TRUE(evaluator.link(false));
        evaluator.getVariable("audio")->assign(DoubleVector(1 << 17, 0.5));
        DoubleVector v;
        EXPECT_TRUE(evaluator.getFunction("s.v0")->evaluate(v));
    }
}

TEST(XprNumbers, ReadEitherWay) {
    ParameterTrie config;
    ParameterValue value;
    value = 8000;
    config.insert("whole", value);
    value = 0.25;
    config.insert("float", value);
    value = "0.123456789012";
    config.insert("exact", value);
    value = "8 kHz";
    config.insert("words", value);
    value = true;
    config.insert("flag", value);
    struct Case {
        const char* szName;
        bool bRead;
        double dValue;
    };
    for (const Case& c : {Case{"whole", true, 8000.0}, Case{"float", true, 0.25}, Case{"exact", true, 0.123456789012},
                          Case{"words", false, 0}, Case{"flag", false, 0}, Case{"absent", false, 0}}) {
        double d = -1.0;
        EXPECT_EQ(c.bRead, getNumberParameter(config, c.szName, d)) << c.szName;
        if (c.bRead) {
            EXPECT_EQ(c.dValue, d) << c.szName;
        }
    }
}

} // namespace
