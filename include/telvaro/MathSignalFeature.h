// Signal features: objects that turn one frame of numbers into a few output
// numbers, appended to an output vector.  Features are cloned, chained by
// composition, configured from a read-only configuration and, when they
// keep state from frame to frame, reset.  Callers find out what a feature
// offers by a dynamic cast to these interfaces.  One thread at a time.
#ifndef TELVARO_MATHSIGNALFEATURE_H
#define TELVARO_MATHSIGNALFEATURE_H

#include <telvaro/Assertion.h>
#include <telvaro/CloneableObjPtr.h>
#include <telvaro/DoubleVector.h>
#include <telvaro/Object.h>

namespace Telvaro {

class ROConfiguration;

namespace Math {

class SignalFeature : public virtual Object, public virtual Cloneable {
public:
    // The feature kinds of the mathematics library.
    enum FeatureType {
        IDENTITY = 0,
        AMPLITUDE,
        SUM,
        ENERGY,
        ENERGYRECTANGULAR,
        SUMSQUAREDAMPLITUDE,
        MAX,
        INDEXOFMAX,
        MAXANDINDEX,
        MIN,
        INDEXOFMIN,
        MINANDINDEX,
        MINMAX,
        TEMPORALMINMAX,
        MEAN,
        TEMPORALMEAN,
        DELTA,
        SLIDINGWINDOW,
        TAPPEDDELAY,
        DEBOUNCE,
        DEBOUNCEBYDIMENSION,
        DEBOUNCEONOFF,
        ENTROPY,
        LOG,
        RANGE,
        ABS,
        INVERSE,
        COUNTER,
        NUM_FEATURE_TYPES
    };

    ~SignalFeature() override {}
    Cloneable* clone() const override = 0;
    // Appends the feature's values for the frame in_vInput to out_vOutput
    // (never cleared); false when the frame cannot be computed.
    virtual bool compute(const DoubleVector& in_vInput, DoubleVector& out_vOutput) = 0;

    // Upper-case display name; "???SignalFeature_FeatureType???" outside the table.
    static const char* getFeatureTypeString(FeatureType in_type);
    // The kind named (any case); invalid when no kind has that name.
    static Fallible<FeatureType> parseFeatureType(const char* in_szName);
};

class SignalFeatureWithParameters : public virtual SignalFeature {
public:
    ~SignalFeatureWithParameters() override {}
    // True when every parameter the feature needs was found and valid.
    virtual bool configure(const ROConfiguration& in_config) = 0;
};

class SignalFeatureWithMemory : public virtual SignalFeature, public virtual Resettable {
public:
    ~SignalFeatureWithMemory() override {}
    // Forgets the state carried from frame to frame.
    bool reset() override = 0;
};

// outer(inner(frame)).  An identity feature is never kept: composing it with
// X gives X alone.  Owns both parts.
class SignalFeatureComposed : public virtual SignalFeatureWithMemory, public virtual SignalFeatureWithParameters {
public:
    // Takes ownership of both.
    SignalFeatureComposed(SignalFeature* in_pOuter, SignalFeature* in_pInner);
    SignalFeatureComposed(const SignalFeatureComposed& in_other);
    SignalFeatureComposed& operator=(const SignalFeatureComposed&) = delete;
    ~SignalFeatureComposed() override;

    Cloneable* clone() const override;
    bool compute(const DoubleVector& in_vInput, DoubleVector& out_vOutput) override;
    bool configure(const ROConfiguration& in_config) override;
    bool reset() override;

    // Null when the composition holds one feature only.
    SignalFeature* getOuter() const { return m_f.get(); }
    SignalFeature* getInner() const { return m_g.get(); }
    const DoubleVector& getIntermediate() const { return m_vIntermediate; }

private:
    CloneableObjPtr<SignalFeature> m_f;  // outer, applied second
    CloneableObjPtr<SignalFeature> m_g;  // inner, applied first
    DoubleVector m_vIntermediate;
};

} // namespace Math
} // namespace Telvaro

#endif
