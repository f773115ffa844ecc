// SignalFeaturePool: computes a set of named features over one input vector
// per frame, computing every shared sub-chain once.
//
// After addFeature("max_energy-8000") and addFeature("mean_energy-8000")
// the pool holds three computations: energy-8000 on the input, then max
// and mean, both reading the energy's result.  Each base feature is built
// by the first factory (in the order added) that knows its name.  Results
// are handed out in request order.  Not locked: one thread at a time.
#ifndef TELVARO_MATHSIGNALFEATUREPOOL_H
#define TELVARO_MATHSIGNALFEATUREPOOL_H

#include <telvaro/CachedLLLogger.h>
#include <telvaro/CountedObjPtr.h>
#include <telvaro/DoubleVector.h>
#include <telvaro/MathSignalFeature.h>
#include <telvaro/MathSignalFeatureFactory.h>

#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

namespace Telvaro {

class ROConfiguration;

namespace Math {

class SignalFeaturePool {
public:
    typedef CountedBuiltInPtr<SignalFeatureFactory, ReferenceCount> FactoryPtr;
    typedef CountedBuiltInPtr<DoubleVector, ReferenceCount> VectorPtr;
    typedef CountedBuiltInPtr<SignalFeature, ReferenceCount> FeaturePtr;

    // One computation: m_pFeature reads m_pInputVector (null: the frame
    // handed to compute, otherwise an earlier entry's result vector) and
    // appends to m_pResultVector.
    struct Computation {
        VectorPtr m_pInputVector;
        FeaturePtr m_pFeature;
        VectorPtr m_pResultVector;
    };

    // The longest feature name, in characters and in links (pieces between
    // "_"), that addFeature takes: each link of a chain is registered under
    // the whole name from there on, so the names kept grow with the square
    // of a chain's length.  Real chains have a handful of links.
    static const std::size_t s_uiMaxFeatureNameLength = 256;
    static const std::size_t s_uiMaxChainLinks = 32;

    SignalFeaturePool();
    ~SignalFeaturePool();
    SignalFeaturePool(const SignalFeaturePool&) = delete;
    SignalFeaturePool& operator=(const SignalFeaturePool&) = delete;

    // Takes ownership; true.
    bool addFactory(SignalFeatureFactory* in_pFactory);
    // Makes sure the name is computed (reusing the longest registered
    // sub-chain) and records it as a requested result.  An empty name, or
    // one past s_uiMaxFeatureNameLength or s_uiMaxChainLinks, is refused
    // (ERROR, false).
    bool addFeature(const char* in_szFeatureName);
    // addFeature for every name, also after a failure; true when all did.
    bool addFeatures(const std::vector<std::string>& in_vFeatureNames);
    // Configures the named entry and every entry upstream of it (each gets
    // the whole configuration and reads its own keys); every one is
    // configured even after one failed.
    bool configure(const char* in_szFeatureName, const ROConfiguration& in_config);
    // Computes every entry once, in order; stops at the first failure.
    bool compute(const DoubleVector& in_vInput);
    // Appends the results of all requests, in request order; true.
    bool getResults(DoubleVector& out_vResult) const;
    // Appends the result of the entry registered under that name.
    bool getResult(const char* in_szFeatureName, DoubleVector& out_vResult) const;
    // Resets every feature with memory; the AND of their results.
    bool reset();
    // Forgets every entry, request and name; the factories stay.  true.
    bool clear();

    // --- Inspection ---
    std::size_t getNbComputations() const { return m_vectorSortedComputations.size(); }
    const std::vector<Computation>& getComputations() const { return m_vectorSortedComputations; }
    const std::vector<std::size_t>& getRequestedResults() const { return m_vRequestedResults; }
    // Index of the entry registered under the name; false when none.
    bool findComputation(const std::string& in_strFeatureName, std::size_t& out_uiIndex) const;

private:
    // Entry, its name and the remainder (the part before the "_" that
    // precedes it) for the longest registered suffix of the name; false
    // (remainder: the whole name) when none.
    bool findLargestCommonCalculation(const std::string& in_strFeatureName, std::size_t& out_uiIndex,
                                      std::string& out_strCommon, std::string& out_strRemainder) const;
    // Appends one entry registered under the name; false when the name is
    // already registered.
    // in_uiInputIndex: the entry whose result it reads, cNO_INPUT for the frame.
    bool addFeatureImpl(const std::string& in_strFeatureName, SignalFeature* in_pFeature, std::size_t in_uiInputIndex);
    bool configureEntry(std::size_t in_uiIndex, const ROConfiguration& in_config);

    CachedLLLogger m_logger;
    std::vector<FactoryPtr> m_vFactories;
    std::vector<Computation> m_vectorSortedComputations;
    std::vector<std::size_t> m_vRequestedResults;
    std::unordered_map<std::string, std::size_t> m_hashIndexComputation;
    // Beside each entry: the entry whose result it reads, or cNO_INPUT.
    static const std::size_t cNO_INPUT = static_cast<std::size_t>(-1);
    std::vector<std::size_t> m_vInputIndex;
};

} // namespace Math
} // namespace Telvaro

#endif
