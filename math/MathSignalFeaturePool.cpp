/*
 * Builds and runs a pool of signal features whose names are chains of pieces joined by "_", where
 * each built piece takes the result of the pieces to its right as its input. addFeature reuses the
 * longest already registered tail of a name and asks the factories for the remaining pieces. It
 * appends one computation per piece, each registered under the name from that piece to the end.
 * Since every input has a smaller index, compute can run the entries in vector order. getResults
 * appends the requested results in request order; clear drops all features but keeps the
 * factories.
 */
#include <telvaro/MathSignalFeaturePool.h>

#include <telvaro/Assertion.h>
#include <telvaro/Configuration.h>
#include <telvaro/Logger.h>

#include <strings.h>

#include <algorithm>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.math.SignalFeaturePool")

namespace Telvaro {
namespace Math {

// Out-of-line definitions give the in-class constants storage, which they need whenever one is
// bound to a reference.
const std::size_t SignalFeaturePool::s_uiMaxFeatureNameLength;
const std::size_t SignalFeaturePool::s_uiMaxChainLinks;
const std::size_t SignalFeaturePool::cNO_INPUT;

namespace {

// Case-insensitive match; such pieces are only skipped when they are not the first piece of a
// chain.
bool isPassThrough(const std::string& in_strPiece) {
    return ::strcasecmp(in_strPiece.c_str(), "amplitude") == 0 || ::strcasecmp(in_strPiece.c_str(), "identity") == 0;
}

// Prepends a piece to the name built so far, so "max" on "energy" gives "max_energy", and "energy"
// on an empty name gives "energy".
void prefixName(const std::string& in_strPiece, std::string& io_strName) {
    io_strName = io_strName.empty() ? in_strPiece : in_strPiece + "_" + io_strName;
}

} // namespace

SignalFeaturePool::SignalFeaturePool() : m_logger(*fileScopeLogger()) {
    m_logger.refreshCachedLogLevel();
    TELVARO_TRACE_SCOPE(m_logger, "SignalFeaturePool ctor");
}

SignalFeaturePool::~SignalFeaturePool() { TELVARO_TRACE_SCOPE(m_logger, "SignalFeaturePool dtor"); }

// Refuses null; factories are tried in the order they were added, so an earlier factory wins over
// a later one for the same piece.
bool SignalFeaturePool::addFactory(SignalFeatureFactory* in_pFactory) {
    TELVARO_TRACE_SCOPE(m_logger, "SignalFeaturePool::addFactory");
    if (!in_pFactory) {
        Assertion(false, "in_pFactory != 0", __FILE__, __LINE__);
        return false;
    }
    m_vFactories.push_back(FactoryPtr(in_pFactory));
    return true;
}

bool SignalFeaturePool::findComputation(const std::string& in_strFeatureName, std::size_t& out_uiIndex) const {
    const auto it = m_hashIndexComputation.find(in_strFeatureName);
    if (it == m_hashIndexComputation.end()) return false;
    out_uiIndex = it->second;
    return true;
}

// Example: with "mean_energy" registered at index 3, "max_mean_energy" misses, then "mean_energy"
// hits, giving index 3 and remainder "max" (the text before the separating "_").
bool SignalFeaturePool::findLargestCommonCalculation(const std::string& in_strFeatureName, std::size_t& out_uiIndex,
                                                     std::string& out_strCommon, std::string& out_strRemainder) const {
    TELVARO_TRACE_SCOPE(m_logger, "SignalFeaturePool::findLargestCommonCalculation");
    const std::string& n = in_strFeatureName;
    // The candidates are the whole name and what follows each "_", longest
    // first: one look-up per link.
    std::string::size_type uiStart = 0;
    while (true) {
        // A name ending in "_" leaves uiStart at the end, and the empty tail is not looked up.
        const auto it = uiStart < n.size() ? m_hashIndexComputation.find(n.substr(uiStart)) : m_hashIndexComputation.end();
        if (it != m_hashIndexComputation.end()) {
            TELVARO_LOG_DEBUG(m_logger, "Largest common calculation found for: " << n << " is: " << it->first);
            out_uiIndex = it->second;
            out_strCommon = it->first;
            out_strRemainder = uiStart == 0 ? std::string() : n.substr(0, uiStart - 1);
            return true;
        }
        const std::string::size_type uiSeparator = n.find('_', uiStart);
        if (uiSeparator == std::string::npos) break;
        uiStart = uiSeparator + 1;
    }
    TELVARO_LOG_DEBUG(m_logger, "No common calculation found for " << n);
    // With no match the whole name remains to be built.
    out_strRemainder = n;
    return false;
}

bool SignalFeaturePool::addFeatureImpl(const std::string& in_strFeatureName, SignalFeature* in_pFeature,
                                       std::size_t in_uiInputIndex) {
    TELVARO_TRACE_SCOPE(m_logger, "SignalFeaturePool::addFeature (impl)");
    Computation c;
    // The input entry must already exist; it holds a smaller index, so compute fills its result
    // before this entry reads it.
    if (in_uiInputIndex != cNO_INPUT) c.m_pInputVector = m_vectorSortedComputations[in_uiInputIndex].m_pResultVector;
    // m_vInputIndex runs parallel to m_vectorSortedComputations, one input index per entry, and is
    // what configure walks.
    m_vInputIndex.push_back(in_uiInputIndex);
    c.m_pFeature = FeaturePtr(in_pFeature);
    c.m_pResultVector = VectorPtr(new DoubleVector);
    m_vectorSortedComputations.push_back(c);
    const std::size_t uiVectorsize = m_vectorSortedComputations.size();
    TELVARO_LOG_DEBUG(m_logger, in_strFeatureName << " added to pool. New number of features to compute in pool = "
                                                  << uiVectorsize);
    // The new entry is the last one, so its index is size minus one.
    if (!m_hashIndexComputation.insert(std::make_pair(in_strFeatureName, uiVectorsize - 1)).second) {
        Assertion(false,
                  "m_hashIndexComputation .insert(pair<string, size_t> (in_szFeatureName, uiVectorsize-1)) .second",
                  __FILE__, __LINE__);
        return false;
    }
    return true;
}

bool SignalFeaturePool::addFeature(const char* in_szFeatureName) {
    TELVARO_TRACE_SCOPE(m_logger, "SignalFeaturePool::addFeature");
    // A null name is handled like an empty one.
    const std::string strName = in_szFeatureName ? in_szFeatureName : "";
    if (strName.empty()) {
        // Nothing to compute and nothing to refer to.
        TELVARO_LOG_ERROR(m_logger, "Refused feature: the feature name is empty");
        return false;
    }
    // Every link of a chain is registered under its whole name from there
    // on: the names kept grow with the square of the chain's length.
    const std::size_t uiLinks = 1 + static_cast<std::size_t>(std::count(strName.begin(), strName.end(), '_'));
    if (strName.size() > s_uiMaxFeatureNameLength || uiLinks > s_uiMaxChainLinks) {
        // Only the first 64 characters are logged, so an oversized name cannot flood the log.
        TELVARO_LOG_ERROR(m_logger, "Refused feature " << strName.substr(0, 64) << (strName.size() > 64 ? "..." : "")
                                                       << ": " << strName.size() << " characters and " << uiLinks
                                                       << " links, where a feature name may have at most "
                                                       << s_uiMaxFeatureNameLength << " characters and "
                                                       << s_uiMaxChainLinks << " links");
        return false;
    }
    std::size_t uiFound = 0;
    std::string strCommon;
    std::string strFeatureLeft;
    const bool bFound = findLargestCommonCalculation(strName, uiFound, strCommon, strFeatureLeft);
    // The whole name is already computed; requesting it again adds a second copy of its result to
    // getResults.
    if (bFound && strCommon.size() == strName.size()) {
        m_vRequestedResults.push_back(uiFound);
        return true;
    }
    std::string strCurrentName;
    std::size_t uiCurrentInput = cNO_INPUT;
    // Building starts on top of the reused chain, whose name becomes the base for the prefixes.
    if (bFound) {
        strCurrentName = strCommon;
        uiCurrentInput = uiFound;
    }
    SignalFeatureFactory::StringList vScratch;
    if (!SignalFeatureFactory::splitFeature(strFeatureLeft.c_str(), vScratch)) {
        Assertion(false, "SignalFeatureFactory:: splitFeature(strFeatureLeft.c_str(), vScratch)", __FILE__, __LINE__);
        return false;
    }
    // The piece just before a computed chain is never dropped, even when
    // empty ("max__energy", "_energy"): like the factory, the pool refuses
    // an empty piece instead of answering for another name.
    if (bFound && (strFeatureLeft.empty() || strFeatureLeft.back() == '_')) vScratch.push_back(std::string());
    if (vScratch.empty()) {
        Assertion(false, "!vScratch.empty()", __FILE__, __LINE__);
        return false;
    }
    bool bAdded = false;
    std::size_t uiLastAdded = 0;
    // Walks from the last piece back to the first; the post-decrement test also stops cleanly at
    // zero. For "max_mean_energy" with nothing registered, it registers "energy", then
    // "mean_energy", then "max_mean_energy", each taking the previous entry as input.
    for (std::size_t i = vScratch.size(); i-- > 0;) {
        const std::string& strPiece = vScratch[i];
        // A skipped pass-through piece still joins the name, but gets no entry of its own and no
        // registered name; the next built piece reads the same input.
        if (i != 0 && isPassThrough(strPiece)) {
            TELVARO_LOG_DEBUG(m_logger, "Feature " << strPiece << " skipped for runtime optimization");
            prefixName(strPiece, strCurrentName);
            continue;
        }
        SignalFeature* pFeature = nullptr;
        const SignalFeatureFactory* pWinner = nullptr;
        // The first factory that returns a feature for the piece is used.
        for (const FactoryPtr& pFactory : m_vFactories) {
            pFeature = pFactory->getNewBaseFeature(strPiece.c_str());
            if (pFeature) {
                pWinner = pFactory.get();
                break;
            }
        }
        if (!pFeature) {
            TELVARO_LOG_ERROR(m_logger, "Feature " << strPiece << " not found in any factory");
            return false;
        }
        TELVARO_LOG_DEBUG(m_logger, "Feature " << strPiece << " found in factory " << pWinner->getFactoryName());
        prefixName(strPiece, strCurrentName);
        if (!addFeatureImpl(strCurrentName, pFeature, uiCurrentInput)) {
            Assertion(false, "iterLastComputationResult != m_vectorSortedComputations.end()", __FILE__, __LINE__);
            return false;
        }
        // Each built entry becomes the input of the next piece.
        uiLastAdded = m_vectorSortedComputations.size() - 1;
        bAdded = true;
        uiCurrentInput = uiLastAdded;
    }
    if (!bAdded) return false;  // cannot happen: the first piece is always built
    m_vRequestedResults.push_back(uiLastAdded);
    return true;
}

bool SignalFeaturePool::addFeatures(const std::vector<std::string>& in_vFeatureNames) {
    TELVARO_TRACE_SCOPE(m_logger, "SignalFeaturePool::addFeatures");
    bool bResult = true;
    // addFeature is called before the && test, so every name is tried even after an earlier one
    // fails.
    for (const std::string& strName : in_vFeatureNames) bResult = addFeature(strName.c_str()) && bResult;
    return bResult;
}

// Features without parameters are left alone and count as success.
bool SignalFeaturePool::configureEntry(std::size_t in_uiIndex, const ROConfiguration& in_config) {
    SignalFeatureWithParameters* const pWithParameters =
        dynamic_cast<SignalFeatureWithParameters*>(m_vectorSortedComputations[in_uiIndex].m_pFeature.get());
    return pWithParameters ? pWithParameters->configure(in_config) : true;
}

// Applies the same configuration to the named entry and to every entry of its input chain,
// including links shared with other features.
bool SignalFeaturePool::configure(const char* in_szFeatureName, const ROConfiguration& in_config) {
    TELVARO_TRACE_SCOPE(m_logger, "SignalFeaturePool::configure");
    const std::string strName = in_szFeatureName ? in_szFeatureName : "";
    std::size_t uiIndex = 0;
    if (!findComputation(strName, uiIndex)) {
        TELVARO_LOG_ERROR(m_logger, "Feature " << strName << " not found in FeaturePool");
        return false;
    }
    bool bResult = configureEntry(uiIndex, in_config);
    // Inputs always come from entries of smaller index, so this walk ends.
    while (m_vInputIndex[uiIndex] != cNO_INPUT) {
        uiIndex = m_vInputIndex[uiIndex];
        // Every link is configured even after one fails; the result reports whether all succeeded.
        bResult = configureEntry(uiIndex, in_config) && bResult;
    }
    return bResult;
}

// Stops at the first failing feature; entries after it keep what they held from the previous call.
bool SignalFeaturePool::compute(const DoubleVector& in_vInput) {
    TELVARO_TRACE_SCOPE(m_logger, "SignalFeaturePool::compute");
    for (Computation& c : m_vectorSortedComputations) {
        DoubleVector& vResult = *c.m_pResultVector;
        vResult.clear();
        // Entries with no input link read the caller's input directly.
        if (c.m_pInputVector.isNull()) {
            if (!c.m_pFeature->compute(in_vInput, vResult)) {
                Assertion(false, "iter->m_pFeature ->compute(in_vInput, *(iter->m_pResultVector))", __FILE__,
                          __LINE__);
                return false;
            }
        } else if (!c.m_pFeature->compute(*c.m_pInputVector, vResult)) {
            Assertion(false, "iter->m_pFeature ->compute(*(iter->m_pInputVector), *(iter->m_pResultVector))",
                      __FILE__, __LINE__);
            return false;
        }
    }
    return true;
}

// Appends to out_vResult without clearing it, one block per addFeature request, in request order.
bool SignalFeaturePool::getResults(DoubleVector& out_vResult) const {
    TELVARO_TRACE_SCOPE(m_logger, "SignalFeaturePool::getResults");
    for (const std::size_t uiIndex : m_vRequestedResults) {
        const DoubleVector& v = *m_vectorSortedComputations[uiIndex].m_pResultVector;
        out_vResult.insert(out_vResult.data() + out_vResult.size(), v.data(), v.data() + v.size());
    }
    return true;
}

// Any registered link can be read, including intermediate ones such as "mean_energy" built for
// "max_mean_energy".
bool SignalFeaturePool::getResult(const char* in_szFeatureName, DoubleVector& out_vResult) const {
    TELVARO_TRACE_SCOPE(m_logger, "SignalFeaturePool::getResult");
    const std::string strName = in_szFeatureName ? in_szFeatureName : "";
    std::size_t uiIndex = 0;
    if (!findComputation(strName, uiIndex)) {
        TELVARO_LOG_ERROR(m_logger, "Feature " << strName << " not found in FeaturePool");
        return false;
    }
    const DoubleVector& v = *m_vectorSortedComputations[uiIndex].m_pResultVector;
    out_vResult.insert(out_vResult.data() + out_vResult.size(), v.data(), v.data() + v.size());
    return true;
}

// Only features with memory are reset; every one is tried even after a failure.
bool SignalFeaturePool::reset() {
    TELVARO_TRACE_SCOPE(m_logger, "SignalFeaturePool::reset");
    bool bResult = true;
    for (Computation& c : m_vectorSortedComputations)
        if (SignalFeatureWithMemory* const p = dynamic_cast<SignalFeatureWithMemory*>(c.m_pFeature.get()))
            bResult = p->reset() && bResult;
    return bResult;
}

// Empties all four containers together, so indices in m_vRequestedResults and m_vInputIndex never
// outlive their entries; factories stay in place.
bool SignalFeaturePool::clear() {
    TELVARO_TRACE_SCOPE(m_logger, "SignalFeaturePool::clear");
    m_vRequestedResults.clear();
    m_hashIndexComputation.clear();
    m_vectorSortedComputations.clear();
    m_vInputIndex.clear();
    return true;
}

} // namespace Math
} // namespace Telvaro
