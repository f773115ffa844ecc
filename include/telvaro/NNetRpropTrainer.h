// Resilient back-propagation (Rprop with weight backtracking), batch mode:
// at the start of each epoch every weight moves by its own step size in
// the direction of its summed gradient; the step grows (x m_dIncreaseFactor,
// at most m_dMaxWeigthUpdate) while the sign stays, shrinks
// (x m_dDecreaseFactor, at least m_dMinWeigthUpdate) when it changes, and
// a sign change takes the weight's last move back.  See NNetTrainer.h for
// the epoch loop; the gradient test (0: off) is this trainer's own.
#ifndef TELVARO_NNETRPROPTRAINER_H
#define TELVARO_NNETRPROPTRAINER_H

#include <telvaro/NNetTrainer.h>

namespace Telvaro {
namespace NeuralNetwork {

class RpropTrainer : public virtual Trainer, public TrainerImpl {
public:
    class Config : public TrainerImpl::Config {
    public:
        Config()
            : m_dGradStopThreshold(0.0), m_bExtendedConfig(false), m_dInitialWeightUpdate(0.1),
              m_dDecreaseFactor(0.5), m_dIncreaseFactor(1.2), m_dMinWeigthUpdate(1e-6), m_dMaxWeigthUpdate(50.0) {}
        // "ConfigImpl", "m_dGradStopThreshold", "m_bExtendedConfig", and
        // when it is set the five step settings.
        template <class Archive>
        void save(Archive& ar, const unsigned int in_uiVersion) const;
        template <class Archive>
        void load(Archive& ar, const unsigned int in_uiVersion);
        BOOST_SERIALIZATION_SPLIT_MEMBER()

        double m_dGradStopThreshold;
        bool m_bExtendedConfig;
        double m_dInitialWeightUpdate;
        double m_dDecreaseFactor;
        double m_dIncreaseFactor;
        double m_dMinWeigthUpdate;
        double m_dMaxWeigthUpdate;
    };

    RpropTrainer();
    ~RpropTrainer() override;

    bool configure(const Config& in_config);
    bool train() override;
    bool updateWeightsBatchTraining();

    const Math::DoubleVector& getStepSizes() const { return m_vStepSizes; }
    const Math::DoubleVector& getWeightChange() const { return m_vWeightChange; }

protected:
    bool startOfEpoch() override;
    bool processData() override;
    bool stopCondition() override;

private:
    CountedObjPtr<Config> m_pRpropConfig;
    double m_dMaxGradient;
    Math::DoubleVector m_vGradient;
    Math::DoubleVector m_vGradientAccum;
    Math::DoubleVector m_vPreviousGradient;
    Math::DoubleVector m_vStepSizes;
    Math::DoubleVector m_vWeightChange;
};

} // namespace NeuralNetwork
} // namespace Telvaro

BOOST_CLASS_EXPORT_KEY2(Telvaro::NeuralNetwork::RpropTrainer::Config, "NNetRpropTrainerConfig")

#endif
