/*
 * Checks each generator against an independent reference. The two seeded generators are compared
 * with a Python transcription that runs once per process, the uniform generator with std::mt19937,
 * and the white-noise generator with Gaussian moment bounds and a polar step written out by hand.
 * references() writes the script and the case list to temporary files, runs python3 and parses one
 * line of numbers per case, in the order of cases(). MatchesThePythonTranscription pairs the two
 * by index. run() seeds a generator through init and collects compute outputs for all of these
 * tests. If python3 cannot run, the reference list comes back short and the transcription test
 * stops with a message.
 */
#include <telvaro/MathOptimization.h>
#include <telvaro/NumberGenerator.h>
#include <telvaro/RandomGenerator.h>

#include "LogCapture.h"

#include <telvaro/Logger.h>

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using namespace Telvaro::Math;

namespace {

// ran2 and ran3 transcribed in Python from the published schemes (integer
// arithmetic exact, the final scaling rounded to single precision with
// struct); prints <count> deviates per line "<generator> <seed>" with 17
// significant digits.
const char* const cPYTHON = R"PY(
import struct, sys
def f32(x): return struct.unpack('f', struct.pack('f', x))[0]
def ran2(seed, count):
    IM1, IM2, IA1, IA2, IQ1, IQ2, IR1, IR2 = 2147483563, 2147483399, 40014, 40692, 53668, 52774, 12211, 3791
    NTAB, NDIV, AM, RNMX = 32, 1 + (IM1 - 1) // 32, f32(4.656613428188905e-10), f32(0.99999988)
    def step(s, a, m, q, r):
        k = s // q  # states are positive: floor = truncation
        s = a * (s - k * q) - k * r
        return s + m if s < 0 else s
    idum = max(seed, 1)
    if idum > 2147483647: idum = 1 + (idum - 1) % (IM1 - 1)
    idum2 = idum; iv = [0] * NTAB
    for j in range(NTAB + 7, -1, -1):
        idum = step(idum, IA1, IM1, IQ1, IR1)
        if j < NTAB: iv[j] = idum
    iy = iv[0]; out = []
    for _ in range(count):
        idum = step(idum, IA1, IM1, IQ1, IR1)
        idum2 = step(idum2, IA2, IM2, IQ2, IR2)
        j = iy // NDIV
        iy = iv[j] - idum2; iv[j] = idum
        if iy < 1: iy += IM1 - 1
        t = f32(AM * f32(float(iy)))
        out.append(0.9999998807907104 if t > RNMX else t)
    return out
def ran3(seed, count):
    MBIG, MSEED = 1000000000, 161803398
    ma = [0] * 56
    mj = abs(MSEED - abs(seed)) % MBIG
    ma[55] = mj; mk = 1
    for i in range(1, 55):
        ii = (21 * i) % 55
        ma[ii] = mk; mk = mj - mk
        if mk < 0: mk += MBIG
        mj = ma[ii]
    for k in range(4):
        for i in range(1, 56):
            ma[i] -= ma[1 + (i + 30) % 55]
            if ma[i] < 0: ma[i] += MBIG
    inext, inextp, out = 0, 31, []
    for _ in range(count):
        inext = 1 if inext == 55 else inext + 1
        inextp = 1 if inextp == 55 else inextp + 1
        mj = ma[inext] - ma[inextp]
        if mj < 0: mj += MBIG
        ma[inext] = mj
        out.append(f32(f32(float(mj)) * f32(1e-9)))
    return out
count = int(sys.argv[1])
for line in sys.stdin:
    name, seed = line.split()
    values = (ran2 if name == 'ran2' else ran3)(int(seed), count)
    print(' '.join('%.17g' % v for v in values))
)PY";

// Deviates per case, many times the sizes of the transcription's state tables (32 entries for
// ran2, 55 for ran3), so both tables are refilled and wrapped many times.
const int cCOUNT = 3000;

// szName is "ran2" or "ran3" and selects both the Python function and the class under test; lSeed
// is passed to init unchanged.
struct Case {
    const char* szName;
    long lSeed;
};

// The seeds sit on the transcription's seed rules. For ran2, max(seed, 1) turns 0 and -5 into 1,
// and seeds above 2147483647 fold as 1 + (idum - 1) % (IM1 - 1), so 2147483648 becomes 1 + 85 =
// 86, while 2147483562 to 2147483600 straddle IM1. For ran3 the seed enters as |MSEED - |seed||,
// so 161803398 starts from mj 0.
const std::vector<Case>& cases() {
    static const std::vector<Case> v = {
        {"ran2", 1}, {"ran2", 0}, {"ran2", -5}, {"ran2", 12345}, {"ran2", 2147483562}, {"ran2", 2147483564}, {"ran2", 2147483600},
        {"ran2", 2147483647}, {"ran2", 2147483648}, {"ran2", LONG_MAX},
        {"ran3", 1}, {"ran3", -1}, {"ran3", 12345}, {"ran3", 161803398}, {"ran3", 2000000000}, {"ran3", LONG_MIN + 1},
    };
    return v;
}

// Reference outputs of every case, computed once by the Python transcription.
const std::vector<std::vector<double>>& references() {
    // An immediately invoked lambda in a function-local static, so python3 runs only once per test
    // process however many tests call references(); if the script file cannot be created the list
    // is empty.
    static std::vector<std::vector<double>> refs = [] {
        std::vector<std::vector<double>> out;
        // mkstemp rewrites the trailing XXXXXX in place, which is why the templates are writable
        // char arrays and not string literals.
        char szScript[] = "/tmp/voxmantle-rng-XXXXXX";
        const int fd = mkstemp(szScript);
        if (fd < 0) return out;
        FILE* f = fdopen(fd, "w");
        std::fputs(cPYTHON, f);
        std::fclose(f);
        char szInput[] = "/tmp/voxmantle-rng-in-XXXXXX";
        const int fdIn = mkstemp(szInput);
        FILE* fin = fdopen(fdIn, "w");
        for (const Case& c : cases()) std::fprintf(fin, "%s %ld\n", c.szName, c.lSeed);
        std::fclose(fin);
        // The count goes in as the script's argument and the "<name> <seed>" lines come in on
        // stdin, so the output has one line per case, in the order of cases().
        const std::string strCmd = std::string("python3 ") + szScript + " " + std::to_string(cCOUNT) + " < " + szInput;
        FILE* p = popen(strCmd.c_str(), "r");
        std::string strText;
        char buf[65536];
        std::size_t n;
        while (p && (n = std::fread(buf, 1, sizeof buf, p)) > 0) strText.append(buf, n);
        if (p) pclose(p);
        std::remove(szScript);
        std::remove(szInput);
        std::istringstream in(strText);
        std::string strLine;
        // Each output line becomes one vector. Printing with %.17g makes each parsed double
        // exactly the value the script produced, which the exact ASSERT_EQ comparison depends on.
        while (std::getline(in, strLine)) {
            std::istringstream line(strLine);
            std::vector<double> v;
            double d;
            while (line >> d) v.push_back(d);
            out.push_back(v);
        }
        return out;
    }();
    return refs;
}

// Calling run again on the same object seeds it afresh, which the restart checks below use to
// compare two runs.
std::vector<double> run(NumberGenerator& g, long lSeed, int n) {
    EXPECT_TRUE(g.init(lSeed));
    std::vector<double> v;
    for (int i = 0; i < n; ++i) v.push_back(g.compute());
    return v;
}

} // namespace

// For each case it checks the line length first, so a short line fails with the case named. It
// then checks exact equality for every output and finally that each output lies in [0, 1).
TEST(NumberGenerator, MatchesThePythonTranscription) {
    const auto& refs = references();
    ASSERT_EQ(cases().size(), refs.size()) << "python3 transcription did not run";
    for (std::size_t i = 0; i < cases().size(); ++i) {
        const Case& c = cases()[i];
        ASSERT_EQ(static_cast<std::size_t>(cCOUNT), refs[i].size()) << c.szName << " " << c.lSeed;
        RandomNumberGenerator2 g2;
        RandomNumberGenerator3 g3;
        // The static_cast gives both branches of the conditional the type NumberGenerator&, so one
        // reference can name either generator.
        NumberGenerator& g = std::string(c.szName) == "ran2" ? static_cast<NumberGenerator&>(g2) : g3;
        const std::vector<double> v = run(g, c.lSeed, cCOUNT);
        for (int k = 0; k < cCOUNT; ++k)
            ASSERT_EQ(refs[i][k], v[k]) << c.szName << " seed " << c.lSeed << " output " << k;
        for (double d : v) {
            EXPECT_GE(d, 0.0);
            EXPECT_LT(d, 1.0);
        }
    }
}

// The equal pairs follow from the seed rules: ran2 maps 0 and -5 to 1, and ran3 uses |seed|, so
// 777 and -777 start from the same state.
TEST(NumberGenerator, SeedEquivalencesAndRestart) {
    RandomNumberGenerator2 a, b;
    EXPECT_EQ(run(a, 1, 100), run(b, 0, 100));
    EXPECT_EQ(run(a, 1, 100), run(b, -5, 100));
    RandomNumberGenerator3 c, d;
    EXPECT_EQ(run(c, 777, 100), run(d, -777, 100));
    // init again restarts the sequence.
    const std::vector<double> first = run(c, 42, 50);
    EXPECT_EQ(first, run(c, 42, 50));
}

TEST(NumberGenerator, TheFirstModulusIsRefusedAsASeed) {
    Telvaro::Test::LogCapture capture;
    RandomNumberGenerator2 g;
    EXPECT_FALSE(g.init(2147483563));
    EXPECT_EQ(1u, capture.count("voxmantle.math.NumberGenerator", "Refused seed 2147483563"));
    // A refused seed leaves a seeded generator as it was.
    RandomNumberGenerator2 seeded, fresh;
    // The refused seed must leave seeded where seed 77 put it, so its next 20 outputs equal those
    // of a fresh generator seeded with 77.
    ASSERT_TRUE(seeded.init(77));
    EXPECT_FALSE(seeded.init(2147483563));
    EXPECT_EQ(run(fresh, 77, 20), [&] {
        std::vector<double> v;
        for (int i = 0; i < 20; ++i) v.push_back(seeded.compute());
        return v;
    }());
}

// Without init, ran2's compute logs exactly one message containing "idum != 0" under any logger
// name, and ran3's first output is 0.0.
TEST(NumberGenerator, UnseededUse) {
    Telvaro::Test::LogCapture capture;
    RandomNumberGenerator2 g2;
    g2.compute();
    EXPECT_EQ(1u, capture.count("", "idum != 0"));
    RandomNumberGenerator3 g3;
    EXPECT_EQ(0.0, g3.compute());
}

// MT19937 against the standard library's.
TEST(UniformGenerator, MatchesStdMt19937) {
    // 5489 is std::mt19937's default seed; 0 and 4294967295 are the ends of the 32-bit seed range.
    for (unsigned int uiSeed : {5489u, 0u, 1u, 1234u, 4294967295u}) {
        UniformGenerator g(uiSeed);
        std::mt19937 ref(uiSeed);
        for (int i = 0; i < 2000; ++i) ASSERT_EQ(ref(), g.getUInt32Value()) << "seed " << uiSeed << " output " << i;
    }
    UniformGenerator g(5489);
    std::uint32_t v = 0;
    for (int i = 0; i < 10000; ++i) v = g.getUInt32Value();
    // 4123659995 is the 10000th output of a default-seeded mt19937 as the C++ standard requires.
    EXPECT_EQ(4123659995u, v);
}

TEST(UniformGenerator, ResetAndConfigureRestart) {
    UniformGenerator g(99);
    std::vector<std::uint32_t> first;
    for (int i = 0; i < 700; ++i) first.push_back(g.getUInt32Value());
    g.reset();
    for (int i = 0; i < 700; ++i) ASSERT_EQ(first[i], g.getUInt32Value()) << i;
    g.configure(5489);
    std::mt19937 ref(5489);
    EXPECT_EQ(ref(), g.getUInt32Value());
    EXPECT_EQ(5489u, g.getSeed());
    UniformGenerator clock;
    // A generator built without a seed chooses its own; the test only bounds that seed to at most
    // 999999.
    EXPECT_LE(clock.getSeed(), 999999u);
}

// getValue must be the 32-bit output divided by 4294967295, within 1e-16, so the largest output
// maps to 1.0 and the range is closed at both ends.
TEST(UniformGenerator, ValuesAreOutputsOverTheLargestOutput) {
    UniformGenerator g(7), twin(7);
    for (int i = 0; i < 1000; ++i) {
        const double d = g.getValue();
        const double expected = twin.getUInt32Value() / 4294967295.0;
        ASSERT_NEAR(expected, d, 1e-16);
        ASSERT_GE(d, 0.0);
        ASSERT_LE(d, 1.0);
    }
    EXPECT_EQ(1.0, 4294967295u * 2.3283064370807974e-10);
}

// Statistical bounds on 400,000 deviates (five standard errors): mean,
// variance, and the share within one standard deviation (0.6827 for a
// Gaussian; a uniform of variance 1 would give 0.577).
TEST(WhiteNoiseGenerator, GaussianMomentsWithinBounds) {
    // With n = 400000 the bounds come to |mean| < 5/√n ≈ 0.0079, |variance - 1| < 5·√(2/n) ≈
    // 0.0112, and a share within ±1 of 0.6827 ± 0.0037. A unit-variance uniform, at 0.577, misses
    // the last bound by far.
    WhiteNoiseGenerator g;
    const int n = 400000;
    double dSum = 0, dSum2 = 0;
    int iWithin = 0;
    for (int i = 0; i < n; ++i) {
        const double x = g.getValue();
        dSum += x;
        dSum2 += x * x;
        if (std::fabs(x) < 1.0) ++iWithin;
    }
    const double dMean = dSum / n;
    const double dVar = dSum2 / n - dMean * dMean;
    EXPECT_LT(std::fabs(dMean), 5.0 / std::sqrt(n));
    EXPECT_LT(std::fabs(dVar - 1.0), 5.0 * std::sqrt(2.0 / n));
    const double p = 0.682689492137;
    EXPECT_LT(std::fabs(static_cast<double>(iWithin) / n - p), 5.0 * std::sqrt(p * (1 - p) / n));
}

// a and b are built separately yet must agree, and reset must replay the stream. The polar step
// written out below fixes the first deviate to the uniform stream of seed 1234: pairs are redrawn
// until s < 1, then x·√(-2 ln s / s) is taken.
TEST(WhiteNoiseGenerator, EveryGeneratorGivesTheSameSequenceAndResetRestarts) {
    WhiteNoiseGenerator a;
    std::unique_ptr<WhiteNoiseGenerator> b(new WhiteNoiseGenerator);
    std::vector<double> first;
    for (int i = 0; i < 500; ++i) {
        first.push_back(a.getValue());
        ASSERT_EQ(first.back(), b->getValue());
    }
    a.reset();
    for (int i = 0; i < 500; ++i) ASSERT_EQ(first[i], a.getValue());
    // The polar method on the uniform stream of seed 1234, written out.
    UniformGenerator u(1234);
    double x, y, s;
    do {
        x = 2.0 * u.getValue() - 1.0;
        y = 2.0 * u.getValue() - 1.0;
        s = x * x + y * y;
    } while (s >= 1.0);
    EXPECT_DOUBLE_EQ(x * std::sqrt(-2.0 * std::log(s) / s), first[0]);
}

// The optimization logger's name and the largest tolerances, 1e-4 for float and 3e-8 for double,
// are fixed values.
TEST(MathOptimization, LoggerAndTolerances) {
    EXPECT_EQ("voxmantle.math.optimization", getOptimizationLogger().getName());
    EXPECT_EQ(1e-4f, getMaxTol<float>());
    EXPECT_EQ(3e-8, getMaxTol<double>());
}
