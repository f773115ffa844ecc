// Gradient descent with momentum, in batch mode (the gradient summed over
// an epoch is applied when the next epoch starts) or online (the weights
// change after every pattern with a target).  The change of a weight is
// learning rate * gradient + momentum * previous change.  See NNetTrainer.h
// for the epoch loop, reports and stop tests; the gradient test
// (m_dGradStopThreshold, 0: off) is this trainer's own.
#ifndef TELVARO_NNETBACKPROPAGATIONTRAINER_H
#define TELVARO_NNETBACKPROPAGATIONTRAINER_H

#include <telvaro/NNetTrainer.h>

namespace Telvaro {
namespace NeuralNetwork {

class BackPropagationTrainer : public virtual Trainer, public TrainerImpl {
public:
    enum LearningType { BATCH = 0, ONLINE = 1 };
    // "BATCH", "ONLINE"; "???BackPropagationTrainer_LearningType???" otherwise.
    static const char* getLearningTypeString(LearningType in_eType);
    // "batch", "online", "on-line", any case.
    static Fallible<LearningType> parseLearningType(const char* in_szText);

    class Config : public TrainerImpl::Config {
    public:
        Config() : m_dLearningRate(0.1), m_dMomentum(0.0), m_dGradStopThreshold(0.0), m_eLearningType(BATCH) {}
        // "ConfigImpl", "m_dLearningRate", "m_dMomentum",
        // "m_dGradStopThreshold", "LearningType" (its text).
        template <class Archive>
        void save(Archive& ar, const unsigned int in_uiVersion) const;
        template <class Archive>
        void load(Archive& ar, const unsigned int in_uiVersion);
        BOOST_SERIALIZATION_SPLIT_MEMBER()

        double m_dLearningRate;
        double m_dMomentum;
        double m_dGradStopThreshold;
        LearningType m_eLearningType;
    };

    BackPropagationTrainer();
    ~BackPropagationTrainer() override;

    bool configure(const Config& in_config);
    bool train() override;
    bool updateWeightsBatchTraining();

    const Math::DoubleVector& getLastWeightChange() const { return m_vLastWeightChange; }

protected:
    bool startOfEpoch() override;
    bool processData() override;
    // The change of the last online step kept by the network (not yet in
    // m_vLastWeightChange) taken into m_vLastWeightChange: before a pattern
    // without a target and at the end of a run.
    bool keepLastChange();
    bool stopCondition() override;

private:
    CountedObjPtr<Config> m_pBackPropConfig;
    bool m_bUseMomentum;
    // The last online step's change is still the network's to give.
    bool m_bLastChangeInNet = false;
    double m_dMaxGradient;
    Math::DoubleVector m_vGradient;
    Math::DoubleVector m_vGradientAccum;
    Math::DoubleVector m_vLastWeightChange;
};

} // namespace NeuralNetwork
} // namespace Telvaro

BOOST_CLASS_EXPORT_KEY2(Telvaro::NeuralNetwork::BackPropagationTrainer::Config, "NNetBackPropagationTrainerConfig")

#endif
