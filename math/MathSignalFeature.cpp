/*
 * Converts feature kinds to and from names and builds composed features, which feed one feature's
 * output into another. Both name tables are indexed by the FeatureType value, so their order must
 * follow the enum. Parsing compares against the lower-case table and ignores case; display uses
 * the upper-case table. SignalFeatureComposed runs its inner part m_g first and then its outer
 * part m_f on a reused intermediate vector, and passes reset and configure on to each part that
 * supports them. Identity parts are dropped at construction, so a composition with an identity
 * keeps only its other part, in m_g.
 */
#include <telvaro/MathSignalFeature.h>

#include <telvaro/Logger.h>
#include <telvaro/MathSignalFeatureImpl.h>

#include <strings.h>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.math.SignalFeature")

namespace Telvaro {
namespace Math {

namespace {

// Must have one entry per FeatureType, in enum order; parseFeatureType returns the index of the
// first entry that matches.
const char* const cPARSE_NAMES[SignalFeature::NUM_FEATURE_TYPES] = {
    "identity", "amplitude",   "sum",          "energy",    "energyrectangular",   "sumsquaredamplitude",
    "max",      "indexofmax",  "maxandindex",  "min",       "indexofmin",          "minandindex",
    "minmax",   "temporalminmax", "mean",      "temporalmean", "delta",            "slidingwindow",
    "tappeddelay", "debounce", "debouncebydimension", "debounceonoff", "entropy", "log",
    "range",    "abs",         "inverse",      "counter"};

const char* const cDISPLAY_NAMES[SignalFeature::NUM_FEATURE_TYPES] = {
    "IDENTITY", "AMPLITUDE",   "SUM",          "ENERGY",    "ENERGYRECTANGULAR",   "SUMSQUAREDAMPLITUDE",
    "MAX",      "INDEXOFMAX",  "MAXANDINDEX",  "MIN",       "INDEXOFMIN",          "MINANDINDEX",
    "MINMAX",   "TEMPORALMINMAX", "MEAN",      "TEMPORALMEAN", "DELTA",            "SLIDINGWINDOW",
    "TAPPEDDELAY", "DEBOUNCE", "DEBOUNCEBYDIMENSION", "DEBOUNCEONOFF", "ENTROPY", "LOG",
    "RANGE",    "ABS",         "INVERSE",      "COUNTER"};

// True only for a non-null pointer whose dynamic type is or derives from IdentityFeature.
bool isIdentity(const SignalFeature* in_p) { return in_p && dynamic_cast<const IdentityFeature*>(in_p); }

} // namespace

const char* SignalFeature::getFeatureTypeString(FeatureType in_type) {
    const int i = static_cast<int>(in_type);
    // A value outside the enum range gets a fixed marker string instead of an out-of-bounds read.
    if (i < 0 || i >= NUM_FEATURE_TYPES) return "???SignalFeature_FeatureType???";
    return cDISPLAY_NAMES[i];
}

// The match ignores case, so "Energy" and "ENERGY" both give ENERGY; a null or unknown name gives
// a default-constructed, invalid Fallible.
Fallible<SignalFeature::FeatureType> SignalFeature::parseFeatureType(const char* in_szName) {
    if (in_szName)
        for (int i = 0; i < NUM_FEATURE_TYPES; ++i)
            if (::strcasecmp(in_szName, cPARSE_NAMES[i]) == 0) return static_cast<FeatureType>(i);
    return Fallible<FeatureType>();
}

// Takes ownership of both pointers. With no identity part, the outer feature goes to m_f and the
// inner to m_g. If the outer part is an identity, only the inner one is kept and the outer is
// deleted. Otherwise the inner part is the identity: the outer one moves to m_g and the inner is
// deleted. If both are identities, the second branch applies. In both identity cases m_f stays
// null, so compute runs m_g alone.
SignalFeatureComposed::SignalFeatureComposed(SignalFeature* in_pOuter, SignalFeature* in_pInner) {
    if (!isIdentity(in_pOuter) && !isIdentity(in_pInner)) {
        m_f = CloneableObjPtr<SignalFeature>(in_pOuter);
        m_g = CloneableObjPtr<SignalFeature>(in_pInner);
    } else if (isIdentity(in_pOuter)) {
        m_g = CloneableObjPtr<SignalFeature>(in_pInner);
        delete in_pOuter;
    } else {
        m_g = CloneableObjPtr<SignalFeature>(in_pOuter);
        delete in_pInner;
    }
}

SignalFeatureComposed::SignalFeatureComposed(const SignalFeatureComposed& in_other)
    : Object(), Cloneable(), SignalFeature(), Resettable(), SignalFeatureWithMemory(), SignalFeatureWithParameters(),
      m_f(in_other.m_f), m_g(in_other.m_g), m_vIntermediate(in_other.m_vIntermediate) {}

SignalFeatureComposed::~SignalFeatureComposed() {}

Cloneable* SignalFeatureComposed::clone() const { return new SignalFeatureComposed(*this); }

// The intermediate is cleared first because features append to their output; otherwise the outer
// part would also see values from earlier calls.
bool SignalFeatureComposed::compute(const DoubleVector& in_vInput, DoubleVector& out_vOutput) {
    m_vIntermediate.clear();
    if (m_g.isNull()) {
        Assertion(false, "!g.isNull()", __FILE__, __LINE__);
        return false;
    }
    // A null m_f means an identity was dropped, so the single part writes straight into the
    // caller's output.
    if (m_f.isNull()) return m_g->compute(in_vInput, out_vOutput);
    // If the inner part fails, the outer part never runs and the call returns false.
    if (!m_g->compute(in_vInput, m_vIntermediate)) return false;
    return m_f->compute(m_vIntermediate, out_vOutput);
}

bool SignalFeatureComposed::reset() {
    if (m_g.isNull()) {
        Assertion(false, "!g.isNull()", __FILE__, __LINE__);
        return false;
    }
    bool bResult = true;
    if (SignalFeatureWithMemory* const pInner = dynamic_cast<SignalFeatureWithMemory*>(m_g.get()))
        bResult = pInner->reset();
    if (SignalFeatureWithMemory* const pOuter = dynamic_cast<SignalFeatureWithMemory*>(m_f.get()))
        bResult = pOuter->reset() && bResult;
    return bResult;
}

bool SignalFeatureComposed::configure(const ROConfiguration& in_config) {
    if (m_g.isNull()) {
        Assertion(false, "!g.isNull()", __FILE__, __LINE__);
        return false;
    }
    bool bResult = true;
    // Both parts get the same configuration, and the outer part is configured even when the inner
    // one failed.
    if (SignalFeatureWithParameters* const pInner = dynamic_cast<SignalFeatureWithParameters*>(m_g.get()))
        bResult = pInner->configure(in_config);
    if (SignalFeatureWithParameters* const pOuter = dynamic_cast<SignalFeatureWithParameters*>(m_f.get()))
        bResult = pOuter->configure(in_config) && bResult;
    return bResult;
}

} // namespace Math
} // namespace Telvaro
