// The tester and its statistics.
#include <telvaro/Assertion.h>
#include <telvaro/Logger.h>
#include <telvaro/NNetTester.h>

#include <iomanip>
#include <sstream>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.ml.nnet.tester.Application")

namespace Telvaro {
namespace NeuralNetwork {

using MachineLearning::ErrorFunction;

// A stats object starts with no error functions and no patterns counted.
TesterStats::TesterStats() : m_uiNumData(0) {}

TesterStats::~TesterStats() {}

// Functions may be added only before any pattern is counted, so that every sum covers the same
// patterns. Each function gets a matching cumulative slot, which keeps the two vectors the same
// length.
void TesterStats::addErrorFunction(const CountedObjPtr<ErrorFunction>& in_pErrorFunc) {
    if (m_uiNumData != 0) {
        Assertion(false, "m_uiNumData == 0", __FILE__, __LINE__);
        return;
    }
    if (in_pErrorFunc.isNull()) {
        Assertion(false, "! in_pErrorFunc.isNull()", __FILE__, __LINE__);
        return;
    }
    m_vErrorFunction.push_back(in_pErrorFunc);
    m_vCumulError.push_back(0.0);
}

// The error functions are kept; only the pattern count and the sums go back to zero.
void TesterStats::reset() {
    m_uiNumData = 0;
    for (double& d : m_vCumulError) d = 0.0;
}

// Each function's error for this pattern is added to its sum, with the target passed first. Every
// path here returns true, so this result never signals a failed pattern.
bool TesterStats::update(const Math::DoubleVector& in_vOutput, const Math::DoubleVector& in_vTarget) {
    if (m_vErrorFunction.size() != m_vCumulError.size()) {
        Assertion(false, "m_vErrorFunction.size() == m_vCumulError.size()", __FILE__, __LINE__);
        return true;
    }
    for (std::size_t i = 0; i < m_vErrorFunction.size(); ++i) {
        if (m_vErrorFunction[i].isNull()) {
            Assertion(false, "! errorFuncIter->isNull()", __FILE__, __LINE__);
            return true;
        }
        m_vCumulError[i] += (*m_vErrorFunction[i])(in_vTarget, in_vOutput);
    }
    ++m_uiNumData;
    return true;
}

std::ostream& TesterStats::write(std::ostream& out) const {
    out << "Number of data pattern(s) processed  : " << m_uiNumData;
    if (m_vErrorFunction.size() != m_vCumulError.size()) {
        Assertion(false, "m_vErrorFunction.size() == m_vCumulError.size()", __FILE__, __LINE__);
        return out;
    }
    // Each line gives the total error of one function and that total divided by the number of
    // patterns counted.
    for (std::size_t i = 0; i < m_vErrorFunction.size(); ++i) {
        out << std::endl;
        // A null function is printed with an empty name.
        out << (m_vErrorFunction[i].isNull() ? "" : m_vErrorFunction[i]->getErrFuncName()) << " = " << std::scientific
            << m_vCumulError[i] << " (" << m_vCumulError[i] / static_cast<double>(m_uiNumData) << " per pattern)";
    }
    return out;
}

namespace {
// 100 * count / denominator, fixed with 2 decimals.
void percentage(std::ostream& out, std::uint64_t in_uiCount, std::uint64_t in_uiDenominator) {
    // The result is printed with two decimals; for example, a count of 3 over 40 prints 7.50.
    out << std::fixed << std::setprecision(2)
        << static_cast<double>(100u * in_uiCount) / static_cast<double>(in_uiDenominator);
}
} // namespace

// The base lines come first, then the classification counts; the two-class case adds the false
// positive and false negative lines.
std::ostream& ClassifierTesterStats::write(std::ostream& out) const {
    TesterStats::write(out);
    const MachineLearning::ClassificationError& c = m_classificationError;
    out << std::endl;
    out << "classification-error" << " = " << c.m_uiNumOfError << "/" << c.m_uiNumOfPattern << " (";
    percentage(out, c.m_uiNumOfError, c.m_uiNumOfPattern);
    out << "%)";
    for (std::size_t i = 0; i < c.m_vNumOfEachClass.size(); ++i) {
        out << std::endl;
        out << "Number of patterns of class " << i << " = " << c.m_vNumOfEachClass[i] << "/" << m_uiNumData << " (";
        percentage(out, c.m_vNumOfEachClass[i], m_uiNumData);
        out << "%)";
    }
    // This counts patterns that did not fall into any class; for example, 100 patterns of which 90
    // had a class gives 10.
    const std::uint64_t uiNoClass = m_uiNumData - c.m_uiNumOfPattern;
    out << std::endl;
    out << "Number of patterns not belonging to a specific class = " << uiNoClass << "/" << m_uiNumData << " (";
    percentage(out, uiNoClass, m_uiNumData);
    out << "%)";
    if (c.m_vNumOfEachClass.size() == 2) {
        out << std::endl;
        out << "Number of false positive = " << c.m_uiNumOfFalsePositive << "/" << m_uiNumData << " (";
        percentage(out, c.m_uiNumOfFalsePositive, m_uiNumData);
        out << "%)";
        out << std::endl;
        out << "Number of false negative = " << c.m_uiNumOfFalseNegative << "/" << m_uiNumData << " (";
        percentage(out, c.m_uiNumOfFalseNegative, m_uiNumData);
        out << "%)";
    }
    return out;
}

// Both the error sums and the classification counts are cleared, so a new run starts from zero.
void ClassifierTesterStats::reset() {
    TesterStats::reset();
    m_classificationError.reset();
}

bool ClassifierTesterStats::update(const Math::DoubleVector& in_vOutput, const Math::DoubleVector& in_vTarget) {
    if (!TesterStats::update(in_vOutput, in_vTarget)) return false;
    // This result becomes update's result, and Tester logs a pattern as failed when it is false.
    return m_classificationError.isInError(in_vTarget, in_vOutput);
}

Tester::Tester() : m_logger(*fileScopeLogger()) { m_logger.refreshCachedLogLevel(); }

// The data set is walked from its start, and each input is propagated through the network. A
// failure to get an input or to propagate ends the whole test with false.
bool Tester::test(const NeuralNet& in_nnet, MachineLearning::DataGenerator& in_dataGen, TesterStats& io_stats,
                  bool in_bLogFailure) {
    TELVARO_TRACE_SCOPE(m_logger, "NeuralNetwork::Tester::test");
    Math::DoubleVector vInput, vOutput, vTarget;
    if (!in_dataGen.gotoStart()) {
        TELVARO_LOG_ERROR(m_logger, "Cannot go to the start of the data set");
        return false;
    }
    std::ostringstream status;
    while (in_dataGen.generateNext()) {
        if (!in_dataGen.getInput(vInput)) {
            Assertion(false, "in_dataGen.getInput(vInput)", m_logger, __FILE__, __LINE__);
            return false;
        }
        if (!in_nnet.propagate(vInput, vOutput)) {
            Assertion(false, "in_nnet.propagate(vInput, vOutput)", m_logger, __FILE__, __LINE__);
            return false;
        }
        TELVARO_LOG_DEBUG(m_logger, vInput << " --> " << vOutput);
        // The target is cleared before each read, so a pattern whose generator gives no target is
        // skipped after its output is logged.
        vTarget.clear();
        if (!in_dataGen.getTarget(vTarget)) continue;
        TELVARO_LOG_DEBUG(m_logger, "\tTarget : " << vTarget);
        if (!io_stats.update(vOutput, vTarget) && in_bLogFailure) {
            // The same stream is emptied and reused for each failed pattern's generator status.
            status.str("");
            in_dataGen.dumpStatus(status);
            TELVARO_LOG_INFO(m_logger, "Classification failed: " << status.str());
        }
    }
    return true;
}

} // namespace NeuralNetwork
} // namespace Telvaro
