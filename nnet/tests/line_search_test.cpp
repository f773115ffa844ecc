// The line searches (bracketing, golden section, Brent, Brent with
// derivatives) against scipy.optimize on the same functions, and their
// evaluation order and iteration limits.
#include <telvaro/Optimization.h>

#include "LogCapture.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Telvaro::Math::FunctionObject;
using Telvaro::Test::LogCapture;
using Telvaro::Test::TempDir;

// A function of one variable that records where it was evaluated.
class Recorded : public FunctionObject<double> {
public:
    explicit Recorded(std::function<double(double)> in_f) : m_f(std::move(in_f)) {}
    double compute(double x) override {
        m_vAt.push_back(x);
        return m_f(x);
    }
    std::function<double(double)> m_f;
    std::vector<double> m_vAt;
};

struct LineCase {
    const char* szPython;  // the same function for the oracle
    std::function<double(double)> f;
    std::function<double(double)> df;
    double ax, bx;
};

const std::vector<LineCase>& lineCases() {
    static const std::vector<LineCase> cases = {
        {"(x-3)**2", [](double x) { return (x - 3) * (x - 3); }, [](double x) { return 2 * (x - 3); }, 0, 2.5},
        {"(x-10)**2", [](double x) { return (x - 10) * (x - 10); }, [](double x) { return 2 * (x - 10); }, 0, 1},
        {"x**4-3*x**3+2", [](double x) { return x * x * x * x - 3 * x * x * x + 2; },
         [](double x) { return 4 * x * x * x - 9 * x * x; }, 1, 1.5},
        {"np.cosh(x-1.5)+0.3*x", [](double x) { return std::cosh(x - 1.5) + 0.3 * x; },
         [](double x) { return std::sinh(x - 1.5) + 0.3; }, -1, 0},
        {"-x*np.exp(-x)", [](double x) { return -x * std::exp(-x); }, [](double x) { return (x - 1) * std::exp(-x); },
         0.1, 0.5},
        {"np.sin(x)", [](double x) { return std::sin(x); }, [](double x) { return std::cos(x); }, 0, 1},
    };
    return cases;
}

// scipy's bracket, golden and brent per case, at the given tolerance:
// one line "xa xb xc fa fb fc calls gx brx" per case.
std::vector<std::vector<double> > scipyResults(double in_dTol) {
    TempDir dir;
    std::ostringstream script;
    script << "import numpy as np, scipy.optimize as o\n"
           << "cases = [\n";
    for (const LineCase& c : lineCases())
        script << "  (lambda x: " << c.szPython << ", " << c.ax << ", " << c.bx << "),\n";
    script << "]\n"
           << "for f, a, b in cases:\n"
           << "    xa, xb, xc, fa, fb, fc, n = o.bracket(f, a, b)\n"
           << "    g = o.golden(f, brack=(xa, xb, xc), tol=" << in_dTol << ")\n"
           << "    r = o.brent(f, brack=(xa, xb, xc), tol=" << in_dTol << ")\n"
           << "    print(' '.join(repr(float(v)) for v in (xa, xb, xc, fa, fb, fc, n, g, r)))\n";
    const std::string strScript = dir.str() + "/oracle.py", strOut = dir.str() + "/oracle.out";
    std::ofstream(strScript) << script.str();
    const std::string strCommand = "/usr/bin/python3 " + strScript + " > " + strOut;
    std::vector<std::vector<double> > v;
    if (std::system(strCommand.c_str()) != 0) return v;
    std::ifstream in(strOut);
    std::string strLine;
    while (std::getline(in, strLine)) {
        std::istringstream line(strLine);
        std::vector<double> row;
        double d;
        while (line >> d) row.push_back(d);
        v.push_back(row);
    }
    return v;
}

class GradientOf : public FunctionObject<double> {
public:
    explicit GradientOf(std::function<double(double)> in_df) : m_df(std::move(in_df)) {}
    double compute(double x) override { return m_df(x); }
    std::function<double(double)> m_df;
};

TEST(LineSearch, AgreesWithScipy) {
    for (double dTol : {1e-3, 1e-6}) {
        const std::vector<std::vector<double> > ref = scipyResults(dTol);
        ASSERT_EQ(lineCases().size(), ref.size()) << "the scipy oracle did not run";
        for (std::size_t i = 0; i < ref.size(); ++i) {
            const LineCase& c = lineCases()[i];
            SCOPED_TRACE(std::string(c.szPython) + " tol " + std::to_string(dTol));
            const std::vector<double>& r = ref[i];
            ASSERT_EQ(9u, r.size());
            Recorded f(c.f);
            double ax = c.ax, bx = c.bx, cx = 0, fa = 0, fb = 0, fc = 0;
            Telvaro::Math::minimumBracketing(ax, bx, cx, fa, fb, fc, f);
            // The same steps as scipy's bracket: the same triple after the
            // same number of evaluations.
            EXPECT_NEAR(r[0], ax, 1e-9 * (1 + std::fabs(r[0])));
            EXPECT_NEAR(r[1], bx, 1e-9 * (1 + std::fabs(r[1])));
            EXPECT_NEAR(r[2], cx, 1e-9 * (1 + std::fabs(r[2])));
            EXPECT_NEAR(r[4], fb, 1e-9 * (1 + std::fabs(r[4])));
            EXPECT_EQ(static_cast<std::size_t>(r[6]), f.m_vAt.size());
            EXPECT_LT(fb, fa);
            EXPECT_LT(fb, fc);

            // The minima agree to within the tolerance of the searches.
            const double dRoom = 3 * dTol * std::fabs(r[8]) + 1e-9;
            double xGolden = 0, xBrent = 0, xD = -123;
            const double fGolden = Telvaro::Math::goldenSearch(ax, bx, cx, f, dTol, xGolden);
            EXPECT_NEAR(r[7], xGolden, dRoom);
            EXPECT_NEAR(c.f(xGolden), fGolden, 1e-12);
            const double fBrent = Telvaro::Math::brent(ax, bx, cx, f, dTol, xBrent);
            EXPECT_NEAR(r[8], xBrent, dRoom);
            EXPECT_NEAR(c.f(xBrent), fBrent, 1e-12);
            GradientOf df(c.df);
            const double fD = Telvaro::Math::dBrent(ax, bx, cx, f, df, dTol, xD);
            EXPECT_NEAR(r[8], xD, dRoom);
            EXPECT_NEAR(c.f(xD), fD, 1e-12);
        }
    }
}

TEST(LineSearch, BracketingEvaluationOrder) {
    // Three evaluations when the third point is already higher.
    Recorded square([](double x) { return (x - 3) * (x - 3); });
    double ax = 0, bx = 2.5, cx = 0, fa = 0, fb = 0, fc = 0;
    Telvaro::Math::minimumBracketing(ax, bx, cx, fa, fb, fc, square);
    EXPECT_EQ((std::vector<double>{0, 2.5, 2.5 + 1.618034 * 2.5}), square.m_vAt);
    EXPECT_EQ(9.0, fa);
    EXPECT_EQ(0.25, fb);

    // Starting points in decreasing order are swapped at once.
    Recorded swapped([](double x) { return (x - 3) * (x - 3); });
    ax = 2.5;
    bx = 0;
    Telvaro::Math::minimumBracketing(ax, bx, cx, fa, fb, fc, swapped);
    EXPECT_EQ(0.0, ax);
    EXPECT_EQ(2.5, bx);
    EXPECT_EQ(2.5, swapped.m_vAt[0]);
    EXPECT_EQ(0.0, swapped.m_vAt[1]);

    // A constant function: three evaluations, then the loop test fails.
    Recorded flat([](double) { return 1.0; });
    ax = 0;
    bx = 1;
    Telvaro::Math::minimumBracketing(ax, bx, cx, fa, fb, fc, flat);
    EXPECT_EQ(3u, flat.m_vAt.size());

    // Golden section starts inside the longer part of the bracket.
    Recorded golden([](double x) { return (x - 1.2) * (x - 1.2); });
    double xmin = 0;
    Telvaro::Math::goldenSearch(0.0, 1.0, 4.0, golden, 1e-3, xmin);
    ASSERT_LE(2u, golden.m_vAt.size());
    EXPECT_EQ(1.0, golden.m_vAt[0]);
    EXPECT_EQ(1.0 + (1.0 - 0.61803399) * 3.0, golden.m_vAt[1]);
}

TEST(LineSearch, IterationLimitsAreReported) {
    LogCapture capture;
    // A bracket a hundred orders of magnitude wide around a kink: neither
    // search gets it below the tolerance in 100 iterations; brent keeps its
    // best point, dBrent returns 0 and leaves xmin alone.
    Recorded kink([](double x) { return std::fabs(x - 1); });
    GradientOf dkink([](double x) { return x >= 1 ? 1.0 : -1.0; });
    double xmin = -7;
    Telvaro::Math::brent(-1e100, 1.0, 1e100, kink, 1e-3, xmin);
    EXPECT_EQ(101u, kink.m_vAt.size());
    EXPECT_EQ(1.0, xmin);
    EXPECT_TRUE(capture.hasExact("voxmantle.math.optimization", "Too many iterations in brent",
                                 Telvaro::ERROR_LOG_LEVEL));
    xmin = -7;
    EXPECT_EQ(0.0, Telvaro::Math::dBrent(-1e100, 1.0, 1e100, kink, dkink, 1e-3, xmin));
    EXPECT_EQ(-7.0, xmin);
    EXPECT_TRUE(capture.hasExact("voxmantle.math.optimization", "Too many iterations in routine dbrent",
                                 Telvaro::ERROR_LOG_LEVEL));
}

} // namespace
