// Learns one linear scaling per input and target component from the
// patterns of a data generator and appends it, as slopes and intercepts, to
// a VectorScaler::Config.  Each component has its own training parameter:
// min-max scaling onto [m_dScaledMinValue, m_dScaledMaxValue],
// standardisation ((x - mean) / sample standard deviation), or none
// (slope 1, intercept 0).  The data set is read twice: minima, maxima and
// sums first, squared deviations second.
//
// A component whose data give no scale (maximum equal to minimum, a single
// pattern, a deviation of 0) gets slope 1 and intercept 0 with a WARN.
// Patterns whose input or target length differs from the first pattern's
// are left out of every sum, with an assertion.
//
// Export key of the record: "MLVectorScalingTrainerConfig".  Not locked.
#ifndef TELVARO_MLVECTORSCALINGTRAINER_H
#define TELVARO_MLVECTORSCALINGTRAINER_H

#include <telvaro/MLDataGenerator.h>
#include <telvaro/MLVectorScaler.h>

#include <cstdint>
#include <vector>

namespace Telvaro {
namespace MachineLearning {

class VectorScalingTrainer : public ObjectWithLogger<CachedLLLogger> {
public:
    class Config {
    public:
        struct TrainingParam {
            TrainingParam() : m_bMinMax(false), m_dScaledMinValue(0.0), m_dScaledMaxValue(1.0), m_bStandardize(false) {}
            // "m_bMinMax", the two values only when it is set, "m_bStandardize".
            template <class Archive>
            void serialize(Archive& ar, const unsigned int in_uiVersion);

            bool m_bMinMax;
            double m_dScaledMinValue;
            double m_dScaledMaxValue;
            bool m_bStandardize;
        };

        virtual ~Config() {}
        // "m_vTrainingParam": count, item_version and one item per record;
        // loading appends records as they are read.
        template <class Archive>
        void save(Archive& ar, const unsigned int in_uiVersion) const;
        template <class Archive>
        void load(Archive& ar, const unsigned int in_uiVersion);
        BOOST_SERIALIZATION_SPLIT_MEMBER()

        // Input components first, then target components.
        std::vector<TrainingParam> m_vTrainingParam;
    };

    VectorScalingTrainer();
    ~VectorScalingTrainer() override {}

    virtual bool configure(const Config& in_config);
    // Runs both passes over the generator and appends the parameters to
    // io_scalerConfig; false when the generator cannot rewind, a parameter
    // list of the wrong length, or min-max combined with standardisation.
    bool computeScalingParam(DataGenerator& io_generator, VectorScaler::Config& io_scalerConfig);

    std::uint64_t getNumberData() const { return m_uiNumberData; }

private:
    void resetData();
    // False (assertion) for a pattern of other lengths than the first.
    bool computeMinAndMax();
    static void updateMinMax(const DoubleVector& in_v, DoubleVector& io_vMax, DoubleVector& io_vMin,
                             unsigned long in_uiSize);
    void updateMeanCounter();
    bool updateStdDevCounter();
    void computeSlope();
    void computeMean();
    void computeStdDev();
    bool computeResultingParam(VectorScaler::Config& io_scalerConfig);
    // The pattern has the lengths of the first counted one.
    bool hasCountedLengths() const;

    Config m_config;
    DoubleVector m_vInput, m_vTarget;
    DoubleVector m_vInputMax, m_vInputMin;
    DoubleVector m_vTargetMax, m_vTargetMin;
    DoubleVector m_vInputDslope, m_vTargetDslope;
    DoubleVector m_vInputAvg, m_vTargetAvg;
    DoubleVector m_vInputStdDev, m_vTargetStdDev;
    std::uint64_t m_uiInputSize;
    std::uint64_t m_uiTargetSize;
    std::uint64_t m_uiNumberData;
};

} // namespace MachineLearning
} // namespace Telvaro

BOOST_CLASS_EXPORT_KEY2(Telvaro::MachineLearning::VectorScalingTrainer::Config, "MLVectorScalingTrainerConfig")

#endif
