// The three passes and the path read-back against a plain numpy
// implementation run by /usr/bin/python3, on random models of 2 to 256
// states and sequences of up to a few thousand observations.
#include "MarkovTestUtil.h"

#include <TempDir.h>
#include <telvaro/markov/NonStationaryDiscreteHMM.h>

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <fstream>
#include <random>
#include <sstream>

using namespace Telvaro;
using Telvaro::MarkovTest::ModelData;

namespace {

// runProgram calls execv, which does no PATH search, so the interpreter must be at exactly this
// path.
const char* const s_szPython = "/usr/bin/python3";

// Reads models ("model N T", "pi ...", "A ...", "E ..."), writes per model the
// final alpha and forward probability, and for each Viterbi domain the final
// delta, the best state and the best path newest first ("FAIL" when the
// path reaches a step without predecessor).
const char* const s_szOracle = R"PY(
import sys, math
import numpy as np
DBL_MAX = sys.float_info.max
FLOOR = math.log(2e-22)
def mylog(x):
    if x == 0.0: return -DBL_MAX
    if x > 2e-22: return math.log(x)
    return FLOOR
vlog = np.vectorize(mylog, otypes=[float])
def fmt(v): return " ".join(repr(float(x)) for x in v)
lines = open(sys.argv[1]).read().split("\n")
out = open(sys.argv[2], "w")
i = 0
while i < len(lines):
    f = lines[i].split()
    if not f: i += 1; continue
    n, T = int(f[1]), int(f[2])
    pi = np.array([float(x) for x in lines[i+1].split()[1:]])
    A = np.array([float(x) for x in lines[i+2].split()[1:]]).reshape(n, n)
    E = np.array([float(x) for x in lines[i+3].split()[1:]]).reshape(T, n)
    i += 4
    # forward: alpha_j = e_j * sum_i A[i,j] alpha_i
    alpha = E[0] * pi
    for t in range(1, T):
        alpha = E[t] * (A.T @ alpha)
    out.write("alpha " + fmt(alpha) + "\n")
    out.write("fp " + repr(float(alpha.sum())) + "\n")
    for dom in ("prob", "log"):
        if dom == "prob":
            delta = E[0] * pi; floor = 0.0
        else:
            delta = np.maximum(vlog(E[0]) + vlog(pi), -DBL_MAX); floor = -DBL_MAX
            logA = vlog(A); logE = vlog(E)
        back = []
        for t in range(1, T):
            if dom == "prob": C = A * delta[:, None]
            else: C = logA + delta[:, None]
            pred = np.argmax(C, axis=0)
            best = C[pred, np.arange(n)]
            nopred = ~(best > floor)
            best = np.where(nopred, floor, best)
            if dom == "prob": delta = best * E[t]
            else: delta = np.maximum(best + logE[t], -DBL_MAX)
            back.append(np.where(nopred, -1, pred))
        b = int(np.argmax(delta)) if delta.max() > floor else 0
        path = [b]; s = b; ok = True
        for row in reversed(back):
            s = int(row[s])
            if s < 0: ok = False; break
            path.append(s)
        out.write(dom + "delta " + fmt(delta) + "\n")
        out.write(dom + "best " + str(b) + "\n")
        out.write(dom + "path " + (" ".join(map(str, path)) if ok else "FAIL") + "\n")
)PY";

// Writes the tag and the values at 17 significant digits, enough for every double to read back in
// Python as the same value.
std::string line(const char* in_szTag, const std::vector<double>& in_v) {
    std::ostringstream oss;
    oss.precision(17);
    oss << in_szTag;
    for (double d : in_v) oss << " " << d;
    return oss.str();
}

// A random model: stochastic or sparse transitions, emissions in
// [in_dLow, 1] with, when asked, some zeros and values below the log floor.
ModelData randomModel(std::size_t in_uiStates, std::size_t in_uiSteps, unsigned in_uiSeed, double in_dLow,
                      bool in_bSparse, bool in_bSpecialValues) {
    // Each case draws from its own seeded generator, so a failing model can be rebuilt from its
    // seed alone.
    std::mt19937 gen(in_uiSeed);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    ModelData m;
    m.uiNbOfStates = in_uiStates;
    // Sparse models give initial weight only to the first three states; the vector is not
    // normalised, and both sides use it as it is.
    for (std::size_t i = 0; i < in_uiStates; ++i) m.vInitial.push_back(i < 3 || !in_bSparse ? u(gen) : 0.0);
    for (std::size_t i = 0; i < in_uiStates; ++i) {
        std::vector<double> row(in_uiStates, 0.0);
        double dSum = 0.0;
        for (std::size_t j = 0; j < in_uiStates; ++j) {
            // Sparse: a left-to-right band with a jump back to the start.
            const bool bEdge = !in_bSparse || j == i || j == i + 1 || (j == 0 && i + 1 == in_uiStates) ||
                               (j == i + 2 && u(gen) < 0.3);
            // The 0.01 keeps every chosen edge above zero, and j == i is always chosen, so dSum is
            // at least 0.01 and the division below is defined.
            row[j] = bEdge ? u(gen) + 0.01 : 0.0;
            dSum += row[j];
        }
        // Each row is divided by its sum so that it adds to 1: weights 0.51 and 0.51 become 0.5
        // and 0.5.
        for (double& d : row) m.vTransition.push_back(d / dSum);
    }
    for (std::size_t t = 0; t < in_uiSteps; ++t)
        for (std::size_t k = 0; k < in_uiStates; ++k) {
            // With in_dLow 0.9 and a draw of 0.5 the emission is 0.9 + 0.1 * 0.5 = 0.95.
            double e = in_dLow + (1.0 - in_dLow) * u(gen);
            if (in_bSpecialValues) {
                // An extra draw decides the special value: 2% exact zeros, 2% values below the
                // floor, and 1% exactly 2e-22, which the oracle's strict comparison also sends to
                // the floor.
                const double r = u(gen);
                if (r < 0.02) e = 0.0;
                else if (r < 0.04) e = 1e-25;
                else if (r < 0.05) e = 2e-22;
            }
            m.vEmission.push_back(e);
        }
    return m;
}

// Index 0 of each pair holds the probability-domain Viterbi result and index 1 the log-domain one,
// matching the line tags.
struct OracleAnswer {
    std::vector<double> vAlpha;
    double dForward = 0.0;
    std::vector<double> vDelta[2];
    unsigned long uiBest[2] = {0, 0};
    std::vector<unsigned long> vPath[2];
    bool bPathOk[2] = {true, true};
};

bool runOracle(const std::vector<ModelData>& in_vModels, std::vector<OracleAnswer>& out_vAnswers) {
    Telvaro::Test::TempDir dir;
    dir.write("oracle.py", s_szOracle);
    {
        // The stream is closed at the end of this block, so the input is complete on disk before
        // the interpreter reads it.
        std::ofstream in((dir.path() / "in.txt").string());
        for (const ModelData& m : in_vModels) {
            in << "model " << m.uiNbOfStates << " " << m.steps() << "\n"
               << line("pi", m.vInitial) << "\n"
               << line("A", m.vTransition) << "\n"
               << line("E", m.vEmission) << "\n";
        }
    }
    // A failed fork, an execv that exits with 127, a kill or an error in the script all give a
    // result other than 0, and so false.
    if (MarkovTest::runProgram({s_szPython, (dir.path() / "oracle.py").string(), (dir.path() / "in.txt").string(),
                                (dir.path() / "out.txt").string()}) != 0)
        return false;
    std::ifstream out((dir.path() / "out.txt").string());
    std::string strLine;
    OracleAnswer a;
    while (std::getline(out, strLine)) {
        std::istringstream iss(strLine);
        std::string tag;
        iss >> tag;
        // d is 1 for the log tags and 0 otherwise; the alpha and fp lines ignore it.
        const int d = tag.compare(0, 3, "log") == 0 ? 1 : 0;
        if (tag == "alpha") {
            // alpha is the first line the oracle writes for a model, so it starts a fresh answer.
            a = OracleAnswer();
            std::string s;
            while (iss >> s) a.vAlpha.push_back(std::strtod(s.c_str(), nullptr));
        } else if (tag == "fp") {
            std::string s;
            iss >> s;
            a.dForward = std::strtod(s.c_str(), nullptr);
        } else if (tag == "probdelta" || tag == "logdelta") {
            std::string s;
            while (iss >> s) a.vDelta[d].push_back(std::strtod(s.c_str(), nullptr));
        } else if (tag == "probbest" || tag == "logbest") {
            iss >> a.uiBest[d];
        } else if (tag == "probpath" || tag == "logpath") {
            std::string s;
            while (iss >> s) {
                // FAIL marks a path that reached a step without predecessor; the flag is kept per
                // domain.
                if (s == "FAIL") a.bPathOk[d] = false;
                else a.vPath[d].push_back(std::stoul(s));
            }
            // logpath is the last line of a model, so the answer is stored there; a truncated
            // output leaves fewer answers and the count check below fails.
            if (d == 1) out_vAnswers.push_back(a);
        }
    }
    return out_vAnswers.size() == in_vModels.size();
}

// ASSERT_EQ here returns from this helper only, so a size mismatch skips the element checks while
// the test goes on.
void expectClose(const std::vector<double>& in_vExpected, const Math::DoubleVector& in_vActual, double in_dRel,
                 const std::string& in_strWhat) {
    ASSERT_EQ(in_vExpected.size(), in_vActual.size()) << in_strWhat;
    for (std::size_t k = 0; k < in_vExpected.size(); ++k) {
        const double e = in_vExpected[k];
        // 0 and -DBL_MAX are what a zero emission or an unreachable state gives in each domain, so
        // they must match exactly rather than within a bound.
        if (e == -DBL_MAX || e == 0.0) {
            EXPECT_EQ(e, in_vActual[k]) << in_strWhat << " state " << k;
        } else {
            // The error may be at most in_dRel times the expected magnitude; with in_dRel 0 this
            // asks for equality to the bit.
            EXPECT_LE(std::fabs(e - in_vActual[k]), in_dRel * std::fabs(e)) << in_strWhat << " state " << k;
        }
    }
}

TEST(HiddenMarkovModelOracle, PassesAndPathsAgreeWithNumpyOnRandomModels) {
    // The oracle needs numpy; without it the test stops here with a message rather than failing
    // inside runOracle.
    ASSERT_EQ(0, MarkovTest::runProgram({s_szPython, "-c", "import numpy"}))
        << "python3-numpy is needed by this test (setup.sh installs it)";
    // (states, steps, seed, lowest emission, sparse transitions, special values)
    struct Case {
        std::size_t uiStates, uiSteps;
        double dLow;
        bool bSparse, bSpecial;
    };
    // 255 and 256 states reach the top of the byte range that back-pointers are kept in, as the
    // 256-state tests in hmm_test.cpp show.
    const Case cases[] = {
        {2, 5000, 0.9, false, false},   {3, 3000, 0.85, true, true},   {16, 4000, 0.9, false, false},
        {16, 3000, 0.5, true, true},    {64, 1500, 0.9, false, true},  {255, 300, 0.7, true, true},
        {256, 400, 0.7, true, true},    {256, 200, 0.95, false, false},
    };
    std::vector<ModelData> vModels;
    unsigned uiSeed = 7;
    for (const Case& c : cases) vModels.push_back(randomModel(c.uiStates, c.uiSteps, uiSeed++, c.dLow, c.bSparse, c.bSpecial));
    std::vector<OracleAnswer> vAnswers;
    ASSERT_TRUE(runOracle(vModels, vAnswers));

    for (std::size_t m = 0; m < vModels.size(); ++m) {
        const ModelData& data = vModels[m];
        const OracleAnswer& ans = vAnswers[m];
        const std::string strWhat = std::to_string(data.uiNbOfStates) + " states, " + std::to_string(data.steps()) + " steps";
        SCOPED_TRACE(strWhat);

        // Forward alone: the sums are taken in another order than numpy's.
        Markov::NonStationaryDiscreteHMM fwd;
        data.fill(fwd);
        // Each call is one forward step over one observation; any refused step ends the test.
        for (std::size_t t = 0; t < data.steps(); ++t) ASSERT_TRUE(fwd.forward(data.observation(t)));
        Math::DoubleVector v;
        fwd.getAlpha(v);
        expectClose(ans.vAlpha, v, 1e-9, "alpha");
        // The forward probability is the sum of the final alphas, the value the oracle prints as
        // fp.
        EXPECT_LE(std::fabs(ans.dForward - fwd.getForwardProba()), 1e-9 * std::fabs(ans.dForward));

        for (int d = 0; d < 2; ++d) {
            // Each domain uses a fresh model: running both passes on one model would count every
            // observation as two steps.
            Markov::NonStationaryDiscreteHMM vit;
            data.fill(vit);
            for (std::size_t t = 0; t < data.steps(); ++t)
                ASSERT_TRUE(d == 0 ? vit.viterbi(data.observation(t)) : vit.logViterbi(data.observation(t)));
            vit.getDelta(v);
            // Products and sums in the same order as the oracle: equal to the bit.
            expectClose(ans.vDelta[d], v, 0.0, d == 0 ? "delta" : "log delta");
            EXPECT_EQ(ans.uiBest[d], vit.getBestState());
            std::vector<unsigned long> vPath;
            // The success flags must agree; the paths are compared only when both sides built one.
            const bool bOk = vit.getReverseViterbiPath(vPath);
            EXPECT_EQ(ans.bPathOk[d], bOk);
            if (ans.bPathOk[d] && bOk) {
                EXPECT_EQ(ans.vPath[d], vPath);
            }
        }
    }
}

} // namespace
