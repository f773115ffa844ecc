// Per-component linear scaling of vectors: x becomes x * slope + intercept,
// with one slope and one intercept per component and separate lists for
// input and target vectors.  The parameters come from a VectorScaler::Config
// (read from an archive, export key "MLVectorScalerConfig", or filled by the
// VectorScalingTrainer).  Not locked.
#ifndef TELVARO_MLVECTORSCALER_H
#define TELVARO_MLVECTORSCALER_H

#include <telvaro/CachedLLLogger.h>
#include <telvaro/DoubleVector.h>
#include <telvaro/Object.h>
#include <telvaro/ObjectWithLogger.h>

#include <boost/serialization/export.hpp>

#include <ostream>

namespace Telvaro {
namespace MachineLearning {

using Math::DoubleVector;

class VectorScaler : public ObjectWithLogger<CachedLLLogger> {
public:
    class Config : public virtual OutputStreamable {
    public:
        Config() {}
        Config(const Config& in_other)
            : Object(), OutputStreamable(), m_vInputSlope(in_other.m_vInputSlope),
              m_vInputYIntercept(in_other.m_vInputYIntercept), m_vTargetSlope(in_other.m_vTargetSlope),
              m_vTargetYIntercept(in_other.m_vTargetYIntercept) {}
        Config& operator=(const Config& in_other) {
            m_vInputSlope = in_other.m_vInputSlope;
            m_vInputYIntercept = in_other.m_vInputYIntercept;
            m_vTargetSlope = in_other.m_vTargetSlope;
            m_vTargetYIntercept = in_other.m_vTargetYIntercept;
            return *this;
        }
        ~Config() override {}

        // "VectorScaler config: ", a line end, then each label and vector.
        std::ostream& write(std::ostream& os) const override;
        // Empties the four vectors.
        void clear();

        // "m_vInputSlope", "m_vInputYIntercept", "m_vTargetSlope",
        // "m_vTargetYIntercept".
        template <class Archive>
        void serialize(Archive& ar, const unsigned int in_uiVersion);

        DoubleVector m_vInputSlope;
        DoubleVector m_vInputYIntercept;
        DoubleVector m_vTargetSlope;
        DoubleVector m_vTargetYIntercept;
    };

    VectorScaler();
    VectorScaler(const VectorScaler& in_other);
    VectorScaler& operator=(const VectorScaler& in_other);
    ~VectorScaler() override {}

    // Copies the parameters; always true.
    virtual bool configure(const Config& in_config);
    // In place.  False (ERROR), the vector untouched, when it has more
    // components than the parameters of its kind.
    bool scaleInput(DoubleVector& io_vInput);
    bool scaleTarget(DoubleVector& io_vTarget);

    const Config& getConfig() const { return m_config; }

private:
    bool scale(DoubleVector& io_v, const DoubleVector& in_vSlope, const DoubleVector& in_vIntercept,
               const char* in_szKind);

    Config m_config;
};

} // namespace MachineLearning
} // namespace Telvaro

BOOST_CLASS_EXPORT_KEY2(Telvaro::MachineLearning::VectorScaler::Config, "MLVectorScalerConfig")

#endif
