// Small accumulators of statistics over a stream of doubles: running
// minimum and maximum, a window of the last N values and the mean of that
// window.  No locking, no virtual operations.
#ifndef TELVARO_STATISTICCOMPUTER_H
#define TELVARO_STATISTICCOMPUTER_H

#include <telvaro/Assertion.h>

#include <deque>

namespace Telvaro {

// Running minimum and maximum.  The extreme finite doubles mark "no value":
// a minimum equal to the largest double, or a maximum equal to the lowest,
// is reported as missing.
class MinMaxComputer {
public:
    MinMaxComputer();
    void reset();
    void addData(double in_value);
    Fallible<double> getMin() const;
    Fallible<double> getMax() const;

private:
    double m_min;
    double m_max;
};

// The last N values added, oldest first.  A window size of 0 is refused:
// it is reported as an assertion failure and the window keeps one value.
class SlidingWindowStatisticComputer {
public:
    explicit SlidingWindowStatisticComputer(unsigned long in_uiWindowSize);
    // Empties the window.
    void reset();
    void addData(double in_value);

    unsigned long getWindowSize() const { return m_uiWindowSize; }
    const std::deque<double>& getWindow() const { return m_window; }

    // True for a window size the computers accept (not 0).
    static bool isValidWindowSize(unsigned long in_uiWindowSize) { return in_uiWindowSize != 0; }

protected:
    std::deque<double> m_window;
    unsigned long m_uiWindowSize;
};

// Mean of the window.  The sum is computed at most once per added value.
class SlidingWindowAvgComputer : public SlidingWindowStatisticComputer {
public:
    explicit SlidingWindowAvgComputer(unsigned long in_uiWindowSize);
    void addData(double in_value);
    // Invalid for an empty window.
    Fallible<double> getAvg() const;

private:
    mutable double m_cachedSum;
    mutable bool m_bSumCached;
};

// Both of the above, fed together.
class MinMaxAvgComputer : public MinMaxComputer, public SlidingWindowAvgComputer {
public:
    explicit MinMaxAvgComputer(unsigned long in_uiWindowSize);
    void addData(double in_value);
};

} // namespace Telvaro

#endif
