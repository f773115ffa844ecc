// Feature names and the factories that build features from them.
//
// A feature name is a chain of base feature names joined by "_", the last
// one innermost (applied to the input):
//     "TemporalMean_Mean_Amplitude"    temporal mean of the frame mean
//     "slidingwindow-5_energy-8000"   window of 5 energies at 8000 Hz
// A base feature name is a type name (any case) followed by zero or more
// decimal parameters, each introduced by "-".  A parameter can carry no
// minus sign: "-" always starts the next one.
//
// SignalFeatureFactory knows the grammar and composes chains; which base
// names exist is up to its concrete factories.  MathSignalFeatureFactory
// builds the 28 kinds of SignalFeature::FeatureType.  Factories have no
// state: any thread may use one.  Every feature returned belongs to the
// caller.
#ifndef TELVARO_MATHSIGNALFEATUREFACTORY_H
#define TELVARO_MATHSIGNALFEATUREFACTORY_H

#include <telvaro/MathSignalFeature.h>
#include <telvaro/NoSizeMemAllocatorT.h>

#include <string>
#include <vector>

namespace Telvaro {
namespace Math {

class SignalFeatureFactory {
public:
    TELVARO_CLASS_NOSIZE_MEM_ALLOCATOR("SignalFeatureFactory")

    typedef std::vector<std::string> StringList;

    virtual ~SignalFeatureFactory() {}

    virtual const char* getFactoryName() const = 0;
    // One base feature ("energy-8000"); null when the name is none of this
    // factory's or its parameters are not valid.
    virtual SignalFeature* getNewBaseFeature(const char* in_szFeatureName) = 0;

    // A whole chain ("max_energy-8000"), built innermost first with
    // getNewBaseFeature and composed with SignalFeatureComposed; a single
    // piece gives the base feature itself.  Null (after an assertion) when
    // the name is empty or any piece is refused; nothing built is leaked.
    SignalFeature* getNewFeature(const char* in_szFeatureName);

    // Splits "max--3" into the type name "max" and the parameters ("", "3").
    // A trailing "-" adds nothing; a leading "-" gives an empty type name.
    // False (both outputs empty) only for an empty or null name.
    static bool splitParams(const char* in_szFeatureName, std::string& out_strFeature, StringList& out_vParams);
    // Splits "a__b_" into ("a", "", "b"); an empty name gives no piece.
    // Always true.
    static bool splitFeature(const char* in_szFeatureName, StringList& out_vFeatures);

    // Parameter conversions used by the factories: a stream extraction from
    // the text (leading white space skipped, the rest after the number
    // ignored).  False when no number can be read, out of range included.
    static bool readUnsignedParam(const std::string& in_strParam, unsigned long& out_uiValue);
    static bool readRealParam(const std::string& in_strParam, double& out_dValue);
    // An integer that is 0 or 1.
    static bool readFlagParam(const std::string& in_strParam, bool& out_bValue);
};

// The 28 feature kinds of the mathematics library, by their type names
// (SignalFeature::parseFeatureType).  Parameters a name may carry:
//   energy-<rate>, energyrectangular-<rate>     sampling rate
//   slidingwindow-<frames>                      window size
//   tappeddelay-<tape>-<pad>...-<flag>          tape size, one padding frame,
//                                               include-used-tape-size 0/1
//   debounce-<frames>                           debounce count
//   debouncebydimension-<n1>-<n2>...            one count per element
//   debounceonoff-<on>-<off>                    on and off counts
//   range-<start>-<length>                      slice of the input
// Every other kind takes none.  A window or tape size, a range start or a
// range length beyond cMAX_PARAMETER_VALUE is refused.
class MathSignalFeatureFactory : public SignalFeatureFactory {
public:
    // Largest window, tape, start or length accepted in a name.
    static const unsigned long cMAX_PARAMETER_VALUE = 1UL << 24;

    MathSignalFeatureFactory() {}
    ~MathSignalFeatureFactory() override {}

    // "MathSignalFeatureFactory"
    const char* getFactoryName() const override;
    SignalFeature* getNewBaseFeature(const char* in_szFeatureName) override;
};

} // namespace Math
} // namespace Telvaro

#endif
