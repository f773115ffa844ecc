/*
 * Computes running statistics over a stream of doubles: minimum and maximum over every value since
 * the last reset, and an average over a sliding window of the latest values. The window holds at
 * most its size, dropping the oldest value on each add once full. The average computer recomputes
 * the window sum only when asked after an add, and MinMaxAvgComputer feeds each value to both
 * bases.
 */
#include <telvaro/StatisticComputer.h>

#include <telvaro/Logger.h>

#include <limits>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.infra.StatisticComputer")

namespace Telvaro {

namespace {
// Sentinels for "no value yet": getMin and getMax are valid only once a value has moved past them.
const double s_noMin = std::numeric_limits<double>::max();
const double s_noMax = -std::numeric_limits<double>::max();

// A window of 0 values would have to drop a value from an empty window on
// every add; it is refused and replaced by the smallest usable window.
unsigned long checkedWindowSize(unsigned long in_uiWindowSize) {
    if (SlidingWindowStatisticComputer::isValidWindowSize(in_uiWindowSize)) return in_uiWindowSize;
    Assertion(false, "in_uiWindowSize > 0", *fileScopeLogger(), __FILE__, __LINE__);
    return 1;
}
} // namespace

// --- MinMaxComputer ---

MinMaxComputer::MinMaxComputer() : m_min(s_noMin), m_max(s_noMax) {}

void MinMaxComputer::reset() {
    m_min = s_noMin;
    m_max = s_noMax;
}

void MinMaxComputer::addData(double in_value) {
    // A not-a-number value compares false both ways and changes nothing.
    if (in_value < m_min) m_min = in_value;
    if (in_value > m_max) m_max = in_value;
}

Fallible<double> MinMaxComputer::getMin() const {
    if (m_min < s_noMin) return Fallible<double>(m_min);
    return Fallible<double>();
}

Fallible<double> MinMaxComputer::getMax() const {
    if (m_max > s_noMax) return Fallible<double>(m_max);
    return Fallible<double>();
}

// --- SlidingWindowStatisticComputer ---

SlidingWindowStatisticComputer::SlidingWindowStatisticComputer(unsigned long in_uiWindowSize)
    : m_window(), m_uiWindowSize(checkedWindowSize(in_uiWindowSize)) {}

// The average computer's cached sum needs no reset here: getAvg checks for an empty window first,
// and the next add marks the sum stale.
void SlidingWindowStatisticComputer::reset() { m_window.clear(); }

void SlidingWindowStatisticComputer::addData(double in_value) {
    const unsigned long uiDequeSize = m_window.size();
    Assertion(uiDequeSize <= m_uiWindowSize, "uiDequeSize <= m_uiWindowSize", *fileScopeLogger(), __FILE__,
              __LINE__);
    while (!m_window.empty() && m_window.size() >= m_uiWindowSize) m_window.pop_front();
    m_window.push_back(in_value);
}

// --- SlidingWindowAvgComputer ---

SlidingWindowAvgComputer::SlidingWindowAvgComputer(unsigned long in_uiWindowSize)
    : SlidingWindowStatisticComputer(in_uiWindowSize), m_cachedSum(0.0), m_bSumCached(true) {}

void SlidingWindowAvgComputer::addData(double in_value) {
    SlidingWindowStatisticComputer::addData(in_value);
    m_bSumCached = false;
}

// Window size 2 fed 1, 2 and 4 holds 2 and 4, so the sum is 6 and the average 3; the sum stays
// cached until the next add.
Fallible<double> SlidingWindowAvgComputer::getAvg() const {
    if (m_window.empty()) return Fallible<double>();
    if (!m_bSumCached) {
        double sum = 0.0;
        for (double value : m_window) sum += value;
        m_cachedSum = sum;
        m_bSumCached = true;
    }
    return Fallible<double>(m_cachedSum / static_cast<double>(m_window.size()));
}

// --- MinMaxAvgComputer ---

MinMaxAvgComputer::MinMaxAvgComputer(unsigned long in_uiWindowSize)
    : MinMaxComputer(), SlidingWindowAvgComputer(in_uiWindowSize) {}

void MinMaxAvgComputer::addData(double in_value) {
    MinMaxComputer::addData(in_value);
    SlidingWindowAvgComputer::addData(in_value);
}

} // namespace Telvaro
