// A vector text file read through a feature computer: each input vector of
// the file is given to the configured FeatureComputerWithInputs, and the
// features it computes become the pattern's input.  Targets and reset
// marks pass through.  Export key "MLVectorFileDataGenWithFeatureComputer",
// its record "MLVectorFileDataGenWithFeatureComputerConfig" holding
// "m_pFeatureComputer" (polymorphic) and "m_strInputName".
//
// The feature computer is reset at every gotoStart and before each marked
// pattern once setEntityToReset has been called (with an entity or a null
// handle).  Not locked; the feature computer may be shared with the record
// it came from, and one thread at a time uses it.
#ifndef TELVARO_MLVECTORFILEDATAGENWITHFEATURECOMPUTER_H
#define TELVARO_MLVECTORFILEDATAGENWITHFEATURECOMPUTER_H

#include <telvaro/MLVectorFileDataGenerator.h>
#include <telvaro/MathFeatureComputerImpl.h>

#include <string>

namespace Telvaro {
namespace MachineLearning {

class VectorFileDataGenWithFeatureComputer : public virtual DataGeneratorWithConfig,
                                             public virtual MultiPassDataGenerator,
                                             public VectorFileDataGenerator {
public:
    typedef Handle<Math::FeatureComputerWithInputs> FeatureComputerHandle;

    class Config : public DataGeneratorWithConfig::Config {
    public:
        Config() {}
        Config(const Config& in_other)
            : Object(), DataGeneratorWithConfig::Config(), m_pFeatureComputer(in_other.m_pFeatureComputer),
              m_strInputName(in_other.m_strInputName) {}
        Config& operator=(const Config& in_other) {
            m_pFeatureComputer = in_other.m_pFeatureComputer;
            m_strInputName = in_other.m_strInputName;
            return *this;
        }
        ~Config() override {}

        template <class Archive>
        void save(Archive& ar, const unsigned int in_uiVersion) const;
        template <class Archive>
        void load(Archive& ar, const unsigned int in_uiVersion);
        BOOST_SERIALIZATION_SPLIT_MEMBER()

        FeatureComputerHandle m_pFeatureComputer;
        std::string m_strInputName;
    };

    // Resets the working feature computer, then the outside entity.
    class EntityToReset : public Resettable {
    public:
        EntityToReset(VectorFileDataGenWithFeatureComputer& in_generator, ResettableHandle in_hEntity)
            : m_pGenerator(&in_generator), m_hEntity(in_hEntity) {}
        bool reset() override;

    private:
        VectorFileDataGenWithFeatureComputer* m_pGenerator;
        ResettableHandle m_hEntity;
    };

    VectorFileDataGenWithFeatureComputer();
    ~VectorFileDataGenWithFeatureComputer() override;

    // False (ERROR) for a record of another class; a record without
    // feature computer is taken, and the generator then refuses to run.
    bool configure(const DataGeneratorWithConfig::Config& in_config) override;
    bool generateNext() override;
    bool getInput(DoubleVector& out_vInput) override;
    bool setEntityToReset(ResettableHandle in_hEntity) override;

    const Config& getConfig() const { return m_config; }

    template <class Archive>
    void serialize(Archive& ar, const unsigned int in_uiVersion);

private:
    Config m_config;
    FeatureComputerHandle m_pFeatureComputer;
    DoubleVector m_vFeatures;
};

} // namespace MachineLearning
} // namespace Telvaro

BOOST_CLASS_EXPORT_KEY2(Telvaro::MachineLearning::VectorFileDataGenWithFeatureComputer::Config,
                        "MLVectorFileDataGenWithFeatureComputerConfig")
BOOST_CLASS_EXPORT_KEY2(Telvaro::MachineLearning::VectorFileDataGenWithFeatureComputer,
                        "MLVectorFileDataGenWithFeatureComputer")

#endif
