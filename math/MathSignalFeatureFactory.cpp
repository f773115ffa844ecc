/*
 * Builds signal features from text names. A name is a chain of base names joined by '_', and each
 * base name is a kind followed by '-'-separated parameters. getNewFeature builds the last base
 * name first and then wraps each earlier one around it as the outer feature, so the leftmost name
 * is applied last. For example, "max_slidingwindow-5" takes the max of a five-frame window.
 * getNewBaseFeature parses the kind with parseFeatureType, checks the number of parameters for
 * that kind and parses them. Any failure returns null, and most failures also raise an assertion.
 * The caller owns the returned feature.
 */
#include <telvaro/MathSignalFeatureFactory.h>

#include <telvaro/Logger.h>
#include <telvaro/UnsignedValue.h>
#include <telvaro/MathSignalFeatureImpl.h>

#include <memory>
#include <sstream>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.math.SignalFeatureFactory")

namespace Telvaro {
namespace Math {

namespace {

// Splits at every in_cSeparator: an empty piece between two separators is
// kept, a trailing separator adds nothing.
void split(const char* in_szText, char in_cSeparator, SignalFeatureFactory::StringList& out_vPieces) {
    // Each getline stops at the separator and consumes it; the loop ends once the text is
    // exhausted.
    std::istringstream in(in_szText);
    std::string strPiece;
    while (std::getline(in, strPiece, in_cSeparator)) out_vPieces.push_back(strPiece);
}

bool withinLimit(unsigned long in_uiValue) {
    // A value equal to the limit is accepted; anything above it asserts and is rejected.
    if (in_uiValue <= MathSignalFeatureFactory::cMAX_PARAMETER_VALUE) return true;
    Assertion(false, "uiValue <= cMAX_PARAMETER_VALUE", __FILE__, __LINE__);
    return false;
}

} // namespace

// Example: "range-2-3" gives the feature "range" and the parameters ["2","3"]. Both outputs are
// cleared first, so they are empty when a null or empty name is rejected.
bool SignalFeatureFactory::splitParams(const char* in_szFeatureName, std::string& out_strFeature,
                                       StringList& out_vParams) {
    out_strFeature.clear();
    out_vParams.clear();
    if (!in_szFeatureName || !*in_szFeatureName) return false;
    StringList vPieces;
    split(in_szFeatureName, '-', vPieces);
    if (vPieces.empty()) return false;
    out_strFeature = vPieces.front();
    // The parameter list may be empty, as with "max" or "max-". With "range--3" it holds an empty
    // string, which the number readers later reject.
    out_vParams.assign(vPieces.begin() + 1, vPieces.end());
    return true;
}

// Always returns true. A null name leaves the list empty, and getNewFeature rejects an empty list.
bool SignalFeatureFactory::splitFeature(const char* in_szFeatureName, StringList& out_vFeatures) {
    out_vFeatures.clear();
    if (in_szFeatureName) split(in_szFeatureName, '_', out_vFeatures);
    return true;
}

bool SignalFeatureFactory::readUnsignedParam(const std::string& in_strParam, unsigned long& out_uiValue) {
    std::istringstream in(in_strParam);
    unsigned long ui = 0;
    // out_uiValue is written only when the read succeeds, so a failed parse leaves the caller's
    // value unchanged.
    if (!readUnsigned(in, ui)) return false;
    out_uiValue = ui;
    return true;
}

bool SignalFeatureFactory::readRealParam(const std::string& in_strParam, double& out_dValue) {
    std::istringstream in(in_strParam);
    double d = 0.0;
    // Reads a leading double with stream extraction; out_dValue is written only on success.
    if (!(in >> d)) return false;
    out_dValue = d;
    return true;
}

bool SignalFeatureFactory::readFlagParam(const std::string& in_strParam, bool& out_bValue) {
    std::istringstream in(in_strParam);
    long l = 0;
    // Only 0 or 1 is accepted: "1" gives true, "0" gives false, and "2" fails.
    if (!(in >> l) || (l != 0 && l != 1)) return false;
    out_bValue = l == 1;
    return true;
}

SignalFeature* SignalFeatureFactory::getNewFeature(const char* in_szFeatureName) {
    StringList vScratch;
    if (!splitFeature(in_szFeatureName, vScratch)) {
        Assertion(false, "splitFeature(in_szFeatureName, vScratch)", __FILE__, __LINE__);
        return nullptr;
    }
    if (vScratch.empty()) {
        Assertion(false, "!vScratch.empty()", __FILE__, __LINE__);
        return nullptr;
    }
    // The last piece is the innermost feature, the first one to see the input. The unique_ptr
    // frees the chain built so far if a later piece fails.
    std::unique_ptr<SignalFeature> pChain(getNewBaseFeature(vScratch.back().c_str()));
    if (!pChain) {
        Assertion(false, "pFeature != 0", __FILE__, __LINE__);
        return nullptr;
    }
    // The post-decrement condition visits the indices size-2 down to 0; with a single piece the
    // loop body never runs. size is at least 1 here, so size-1 does not wrap.
    for (std::size_t i = vScratch.size() - 1; i-- > 0;) {
        SignalFeature* const pSubFeature = getNewBaseFeature(vScratch[i].c_str());
        if (!pSubFeature) {
            Assertion(false, "pSubFeature != 0", __FILE__, __LINE__);
            return nullptr;
        }
        // The chain is released into the composition, which takes ownership of both parts.
        pChain.reset(new SignalFeatureComposed(pSubFeature, pChain.release()));
    }
    return pChain.release();
}

const char* MathSignalFeatureFactory::getFactoryName() const { return "MathSignalFeatureFactory"; }

// Turns one base name such as "range-2-3" into a feature. An unknown kind returns null without an
// assertion; a wrong number of parameters asserts.
SignalFeature* MathSignalFeatureFactory::getNewBaseFeature(const char* in_szFeatureName) {
    std::string strFeature;
    StringList vParams;
    if (!splitParams(in_szFeatureName, strFeature, vParams)) {
        Assertion(false, "splitParams(in_szFeatureName, strFeature, vParams)", __FILE__, __LINE__);
        return nullptr;
    }
    const Fallible<SignalFeature::FeatureType> type = SignalFeature::parseFeatureType(strFeature.c_str());
    if (!type.isValid()) return nullptr;

    const std::size_t uiNbParams = vParams.size();
    // Kinds without parameters.
    auto none = [&](SignalFeature* (*in_make)()) -> SignalFeature* {
        if (!vParams.empty()) {
            Assertion(false, "vParams.empty()", __FILE__, __LINE__);
            return nullptr;
        }
        return in_make();
    };
    // Kinds with one optional unsigned parameter; in_bLimited: a size that
    // must stay within cMAX_PARAMETER_VALUE.
    auto optionalOne = [&](bool in_bLimited, SignalFeature* (*in_make)(unsigned long)) -> SignalFeature* {
        // More than one parameter asserts; with none, 0 is passed to the constructor.
        if (uiNbParams > 1) {
            Assertion(false, "vParams.size() == 1", __FILE__, __LINE__);
            return nullptr;
        }
        unsigned long ui = 0;
        if (uiNbParams == 1) {
            if (!readUnsignedParam(vParams[0], ui)) return nullptr;
            // Only kinds whose parameter is a size are held to cMAX_PARAMETER_VALUE.
            if (in_bLimited && !withinLimit(ui)) return nullptr;
        }
        return in_make(ui);
    };

    switch (type.value()) {
        case SignalFeature::IDENTITY:
        case SignalFeature::AMPLITUDE:
            // Both names build an IdentityFeature, so "amplitude_x" is reduced to x alone when the
            // chain is composed.
            return none([]() -> SignalFeature* { return new IdentityFeature; });
        case SignalFeature::SUM:
            return none([]() -> SignalFeature* { return new SumFeature; });
        case SignalFeature::ENERGY:
            // The energy parameter is not held to the size limit.
            return optionalOne(false, [](unsigned long ui) -> SignalFeature* { return new SignalEnergyFeature(ui); });
        case SignalFeature::ENERGYRECTANGULAR:
            return optionalOne(false,
                               [](unsigned long ui) -> SignalFeature* { return new SignalFalseEnergyFeature(ui); });
        case SignalFeature::SUMSQUAREDAMPLITUDE:
            return none([]() -> SignalFeature* { return new SumSquaredAmplitudeFeature; });
        case SignalFeature::MAX:
            return none([]() -> SignalFeature* { return new MaxFeature; });
        case SignalFeature::INDEXOFMAX:
            return none([]() -> SignalFeature* { return new IndexOfMaxFeature; });
        case SignalFeature::MAXANDINDEX:
            return none([]() -> SignalFeature* { return new MaxAndIndexFeature; });
        case SignalFeature::MIN:
            return none([]() -> SignalFeature* { return new MinFeature; });
        case SignalFeature::INDEXOFMIN:
            return none([]() -> SignalFeature* { return new IndexOfMinFeature; });
        case SignalFeature::MINANDINDEX:
            return none([]() -> SignalFeature* { return new MinAndIndexFeature; });
        case SignalFeature::MINMAX:
            return none([]() -> SignalFeature* { return new MinMaxFeature; });
        case SignalFeature::TEMPORALMINMAX:
            return none([]() -> SignalFeature* { return new TemporalMinMaxFeature; });
        case SignalFeature::MEAN:
            return none([]() -> SignalFeature* { return new MeanFeature; });
        case SignalFeature::TEMPORALMEAN:
            return none([]() -> SignalFeature* { return new TemporalMeanFeature; });
        case SignalFeature::DELTA:
            return none([]() -> SignalFeature* { return new DeltaFeature; });
        case SignalFeature::SLIDINGWINDOW:
            // The window size is held to cMAX_PARAMETER_VALUE.
            return optionalOne(true, [](unsigned long ui) -> SignalFeature* { return new SlidingWindowFeature(ui); });
        case SignalFeature::TAPPEDDELAY: {
            // Takes either no parameters or at least three: a tape size, one or more padding
            // reals, and a final 0/1 flag. For example, "tappeddelay-4-0.5-0-1" gives size 4,
            // padding [0.5, 0] and a flag of true.
            if (uiNbParams == 0) return new TappedDelayFeature;
            if (!(uiNbParams > 2)) {
                Assertion(false, "uiNbParams> 2", __FILE__, __LINE__);
                return nullptr;
            }
            unsigned long uiTapeSize = 0;
            if (!readUnsignedParam(vParams[0], uiTapeSize)) return nullptr;
            if (!withinLimit(uiTapeSize)) return nullptr;
            DoubleVector vPadding;
            // The parameters between the first and the last are the padding values.
            for (std::size_t i = 1; i + 1 < uiNbParams; ++i) {
                double d = 0.0;
                if (!readRealParam(vParams[i], d)) return nullptr;
                vPadding.push_back(d);
            }
            bool bInclude = false;
            if (!readFlagParam(vParams[uiNbParams - 1], bInclude)) return nullptr;
            return new TappedDelayFeature(uiTapeSize, vPadding, bInclude);
        }
        case SignalFeature::DEBOUNCE:
            return optionalOne(false, [](unsigned long ui) -> SignalFeature* { return new DebounceFeature(ui); });
        // Takes any number of counts, including none, and none of them is held to the size limit.
        case SignalFeature::DEBOUNCEBYDIMENSION: {
            std::vector<unsigned long> vCounts;
            for (const std::string& strParam : vParams) {
                unsigned long ui = 0;
                if (!readUnsignedParam(strParam, ui)) return nullptr;
                vCounts.push_back(ui);
            }
            return new DebounceByDimFeature(vCounts);
        }
        case SignalFeature::DEBOUNCEONOFF: {
            // Takes either no parameters or exactly two: the on count, then the off count.
            if (uiNbParams == 0) return new DebounceOnOffFeature;
            if (uiNbParams != 2) {
                Assertion(false, "vParams.size() == 2", __FILE__, __LINE__);
                return nullptr;
            }
            unsigned long uiOn = 0;
            unsigned long uiOff = 0;
            if (!readUnsignedParam(vParams[0], uiOn) || !readUnsignedParam(vParams[1], uiOff)) return nullptr;
            return new DebounceOnOffFeature(uiOn, uiOff);
        }
        case SignalFeature::ENTROPY:
            return none([]() -> SignalFeature* { return new EntropyFeature; });
        case SignalFeature::LOG:
            return none([]() -> SignalFeature* { return new LogFeature; });
        case SignalFeature::RANGE: {
            // Takes either no parameters or a start and a length, both held to the limit. For
            // example, "range-2-3" covers indices 2 to 4.
            if (uiNbParams == 0) return new RangeFeature;
            if (uiNbParams != 2) {
                Assertion(false, "vParams.size() == 2", __FILE__, __LINE__);
                return nullptr;
            }
            unsigned long uiStart = 0;
            unsigned long uiLength = 0;
            if (!readUnsignedParam(vParams[0], uiStart) || !readUnsignedParam(vParams[1], uiLength)) return nullptr;
            if (!withinLimit(uiStart) || !withinLimit(uiLength)) return nullptr;
            return new RangeFeature(uiStart, uiLength);
        }
        case SignalFeature::ABS:
            return none([]() -> SignalFeature* { return new AbsFeature; });
        case SignalFeature::INVERSE:
            return none([]() -> SignalFeature* { return new InverseFeature; });
        case SignalFeature::COUNTER:
            return none([]() -> SignalFeature* { return new CounterFeature; });
        // Reached for any enum value that has no case above.
        default:
            return nullptr;
    }
}

} // namespace Math
} // namespace Telvaro
