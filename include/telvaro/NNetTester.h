// Testing a network on a data set: Tester::test runs the network over every
// pattern of a data generator and updates a statistics object, which sums
// its error functions (TesterStats) and, for one-hot targets, counts
// classification outcomes (ClassifierTesterStats).  The statistics print a
// fixed-wording report through operator<<.
//
//   ClassifierTesterStats stats;
//   stats.addErrorFunction(CountedObjPtr<ErrorFunction>(new MSEErrorFunction));
//   stats.reset();
//   Tester().test(net, generator, stats, false);
//   log << stats;
//
// Error functions are shared: one function object may sit in several
// statistics objects.  Not locked; one thread at a time.
#ifndef TELVARO_NNETTESTER_H
#define TELVARO_NNETTESTER_H

#include <telvaro/CachedLLLogger.h>
#include <telvaro/CountedObjPtr.h>
#include <telvaro/DoubleVector.h>
#include <telvaro/MLDataGenerator.h>
#include <telvaro/MLErrorFunction.h>
#include <telvaro/NNetNeuralNet.h>
#include <telvaro/Object.h>

#include <cstdint>
#include <ostream>
#include <vector>

namespace Telvaro {
namespace NeuralNetwork {

class TesterStats : public virtual OutputStreamable {
public:
    TesterStats();
    ~TesterStats() override;

    // "Number of data pattern(s) processed  : N", then one line per error
    // function: "<name> = <sum> (<sum / N> per pattern)" in scientific
    // notation.  No final end of line.
    std::ostream& write(std::ostream& out) const override;
    virtual void reset();
    // Adds each function's error for the pattern and counts it; true.
    virtual bool update(const Math::DoubleVector& in_vOutput, const Math::DoubleVector& in_vTarget);
    // Only before any pattern is counted (an assertion otherwise).
    void addErrorFunction(const CountedObjPtr<MachineLearning::ErrorFunction>& in_pErrorFunc);

    std::uint64_t getNumData() const { return m_uiNumData; }
    std::size_t getNumError() const { return m_vErrorFunction.size(); }
    const std::vector<double>& getCumulErrors() const { return m_vCumulError; }

protected:
    std::uint64_t m_uiNumData;
    std::vector<CountedObjPtr<MachineLearning::ErrorFunction> > m_vErrorFunction;
    std::vector<double> m_vCumulError;
};

class ClassifierTesterStats : public TesterStats {
public:
    ClassifierTesterStats() {}
    ~ClassifierTesterStats() override {}
    // The TesterStats report, then the classification lines.
    std::ostream& write(std::ostream& out) const override;
    void reset() override;
    // False for a misclassified pattern.
    bool update(const Math::DoubleVector& in_vOutput, const Math::DoubleVector& in_vTarget) override;

    const MachineLearning::ClassificationError& getClassificationError() const { return m_classificationError; }

private:
    MachineLearning::ClassificationError m_classificationError;
};

class Tester {
public:
    Tester();
    // Runs in_nnet over every pattern of in_dataGen into io_stats (not
    // reset here).  False when the generator cannot start or an input or a
    // propagation fails.  in_bLogFailure: INFO "Classification failed: "
    // with the generator's position for each pattern update refuses.
    bool test(const NeuralNet& in_nnet, MachineLearning::DataGenerator& in_dataGen, TesterStats& io_stats,
              bool in_bLogFailure);

private:
    CachedLLLogger m_logger;
};

} // namespace NeuralNetwork
} // namespace Telvaro

#endif
