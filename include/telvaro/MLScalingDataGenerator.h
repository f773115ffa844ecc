// A data generator that hands out the patterns of another (its source) with
// every input and target passed through a VectorScaler.  The scaling
// parameters are either stored in its record or, with
// m_bLearnScalingParameters, learned from the source by a
// VectorScalingTrainer at the first successful gotoStart (the learned
// parameters replace whatever the record's scaler vectors held).
//
// The source is not part of the data-generator file: attach it with
// setDataGenerator after loading.  Without a source every pattern operation
// fails with an ERROR.  Export keys "MLScalingDataGenerator" and
// "MLScalingDataGeneratorConfig" ("m_bLearnScalingParameters", then
// "m_scalingTrainerConfig" when it is set, "m_scalerConfig" otherwise).
// Not locked.
#ifndef TELVARO_MLSCALINGDATAGENERATOR_H
#define TELVARO_MLSCALINGDATAGENERATOR_H

#include <telvaro/CountedObjPtr.h>
#include <telvaro/MLDataGenerator.h>
#include <telvaro/MLVectorScaler.h>
#include <telvaro/MLVectorScalingTrainer.h>

namespace Telvaro {
namespace MachineLearning {

class ScalingDataGenerator : public virtual DataGeneratorWithConfig, public ObjectWithLogger<CachedLLLogger> {
public:
    class Config : public DataGeneratorWithConfig::Config {
    public:
        Config() : m_bLearnScalingParameters(false) {}
        Config(const Config& in_other) = default;
        Config& operator=(const Config& in_other) = default;
        ~Config() override {}

        template <class Archive>
        void save(Archive& ar, const unsigned int in_uiVersion) const;
        template <class Archive>
        void load(Archive& ar, const unsigned int in_uiVersion);
        BOOST_SERIALIZATION_SPLIT_MEMBER()

        bool m_bLearnScalingParameters;
        VectorScaler::Config m_scalerConfig;
        VectorScalingTrainer::Config m_scalingTrainerConfig;
    };

    ScalingDataGenerator();
    ~ScalingDataGenerator() override;
    ScalingDataGenerator(const ScalingDataGenerator&) = delete;
    ScalingDataGenerator& operator=(const ScalingDataGenerator&) = delete;

    void setDataGenerator(CountedObjPtr<DataGenerator> in_pSource);
    // A record of another class: false, no message.
    bool configure(const DataGeneratorWithConfig::Config& in_config) override;
    // Copies the scaler; the next gotoStart configures it from the record again.
    virtual void setScaler(VectorScaler& in_scaler);

    bool gotoStart() override;
    bool generateNext() override;
    bool atEnd() const override;
    bool getInput(DoubleVector& out_vInput) override;
    bool getTarget(DoubleVector& out_vTarget) override;
    std::ostream& dumpStatus(std::ostream& os) override;

    const Config& getConfig() const { return m_config; }
    bool isLearned() const { return m_bLearned; }

    template <class Archive>
    void serialize(Archive& ar, const unsigned int in_uiVersion);

private:
    // ERROR once per call when there is no source.
    bool haveSource(const char* in_szOperation) const;

    VectorScaler m_scaler;
    VectorScalingTrainer m_scalingTrainer;
    Config m_config;
    bool m_bLearned;
    CountedObjPtr<DataGenerator> m_pDataGenerator;
};

} // namespace MachineLearning
} // namespace Telvaro

BOOST_CLASS_EXPORT_KEY2(Telvaro::MachineLearning::ScalingDataGenerator::Config, "MLScalingDataGeneratorConfig")
BOOST_CLASS_EXPORT_KEY2(Telvaro::MachineLearning::ScalingDataGenerator, "MLScalingDataGenerator")

#endif
