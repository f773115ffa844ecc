// Feature computers: one input vector per frame in, the concatenated
// results of a configured list of named features out.
//
//   FeatureComputerWithInputsImpl fc;
//   FeatureComputerImpl::Config config;
//   config.push_back("max_energy-8000");
//   config.push_back("min");
//   fc.configure(config);
//   fc.setInput("", frame);          // once per frame
//   fc.computeFeatures(out);         // appends max energy, then min
//
// A computer is stored (Boost.Serialization, export keys
// "MathFeatureComputerImpl" and "MathFeatureComputerWithInputsImpl") as its
// list of names only; loading configures it again and throws
// ExceptionWithMsg("failed to configure FeatureComputerImpl") when that
// fails.  Not locked: one thread at a time.
#ifndef TELVARO_MATHFEATURECOMPUTERIMPL_H
#define TELVARO_MATHFEATURECOMPUTERIMPL_H

#include <telvaro/DoubleVector.h>
#include <telvaro/MathSignalFeaturePool.h>
#include <telvaro/Object.h>

#include <boost/serialization/assume_abstract.hpp>
#include <boost/serialization/export.hpp>
#include <boost/serialization/split_member.hpp>

#include <cstddef>
#include <string>
#include <vector>

namespace Telvaro {
namespace Math {

class FeatureComputer : public virtual Resettable {
public:
    ~FeatureComputer() override {}
    bool reset() override = 0;
    // Appends one frame's features to out_vFeatures (never cleared).
    virtual bool computeFeatures(DoubleVector& out_vFeatures) = 0;

    template <class Archive>
    void serialize(Archive&, const unsigned int) {}
};

class FeatureComputerWithInputs : public virtual FeatureComputer {
public:
    ~FeatureComputerWithInputs() override {}
    // Stores the next frame's input.
    virtual bool setInput(const char* in_szInputName, const DoubleVector& in_vInputValue) = 0;

    template <class Archive>
    void serialize(Archive&, const unsigned int) {}
};

class FeatureComputerImpl : public virtual FeatureComputer {
public:
    // The feature names, in output order.
    typedef std::vector<std::string> Config;

    FeatureComputerImpl();
    ~FeatureComputerImpl() override;
    FeatureComputerImpl(const FeatureComputerImpl&) = delete;
    FeatureComputerImpl& operator=(const FeatureComputerImpl&) = delete;

    // Rebuilds the pool from the names and configures the first name's
    // chain with "signalfeature.SampleRate" = 8000 (see the source).
    bool configure(const Config& in_config);
    bool reset() override;
    // Computes the stored input (which must be new since the last call).
    bool computeFeatures(DoubleVector& out_vFeatures) override;

    const Config& getFeatureNames() const { return m_vFeatures; }
    // The pool, for holders that configure pooled features by name.
    SignalFeaturePool& getFeaturePool() { return m_featurePool; }

    template <class Archive>
    void save(Archive& ar, const unsigned int in_uiVersion) const;
    template <class Archive>
    void load(Archive& ar, const unsigned int in_uiVersion);
    BOOST_SERIALIZATION_SPLIT_MEMBER()

protected:
    Config m_vFeatures;
    SignalFeaturePool m_featurePool;
    bool m_bInputValid;
    DoubleVector m_vInput;
};

class FeatureComputerWithInputsImpl : public virtual FeatureComputerWithInputs, public FeatureComputerImpl {
public:
    FeatureComputerWithInputsImpl();
    ~FeatureComputerWithInputsImpl() override {}

    // The name is not used (one input).  The first input fixes the size;
    // another size is refused and the stored input stays.
    bool setInput(const char* in_szInputName, const DoubleVector& in_vInputValue) override;

    std::size_t getInputSize() const { return m_uiInputSize; }

    template <class Archive>
    void serialize(Archive& ar, const unsigned int in_uiVersion);

protected:
    std::size_t m_uiInputSize;
};

} // namespace Math
} // namespace Telvaro

BOOST_SERIALIZATION_ASSUME_ABSTRACT(Telvaro::Math::FeatureComputer)
BOOST_SERIALIZATION_ASSUME_ABSTRACT(Telvaro::Math::FeatureComputerWithInputs)
BOOST_CLASS_EXPORT_KEY2(Telvaro::Math::FeatureComputerImpl, "MathFeatureComputerImpl")
BOOST_CLASS_EXPORT_KEY2(Telvaro::Math::FeatureComputerWithInputsImpl, "MathFeatureComputerWithInputsImpl")

#endif
