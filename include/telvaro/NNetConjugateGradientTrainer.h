// Conjugate-gradient training in batch mode: along the current search
// direction the training set's mean error is bracketed and minimised with
// the line searches of Optimization.h, the weights move to the minimum
// found, the summed gradient there gives the next direction (Polak-Ribiere
// or Fletcher-Reeves, the factor clamped to [0, 1] by default).  Every
// evaluation of the error or of the gradient is one epoch of the frame
// (NNetTrainer.h), counted, reported and snapshotted like any epoch.
#ifndef TELVARO_NNETCONJUGATEGRADIENTTRAINER_H
#define TELVARO_NNETCONJUGATEGRADIENTTRAINER_H

#include <telvaro/NNetTrainer.h>
#include <telvaro/Optimization.h>

namespace Telvaro {
namespace NeuralNetwork {

class ConjugateGradientTrainer : public virtual Trainer, public TrainerImpl {
public:
    enum LineMinimizationType { BRENT = 0, BRENT_DERIVATIVE = 1, GOLDEN_SEARCH = 2 };
    enum ConjugateDirectionType { POLAK_RIBIERE = 0, FLETCHER_REEVES = 1 };
    static const char* getLineMinimizationTypeString(LineMinimizationType in_eType);
    static Fallible<LineMinimizationType> parseLineMinimizationType(const char* in_szText);
    static const char* getConjugateDirectionTypeString(ConjugateDirectionType in_eType);
    static Fallible<ConjugateDirectionType> parseConjugateDirectionType(const char* in_szText);

    class Config : public TrainerImpl::Config {
    public:
        Config()
            : m_dErrRelStopThreshold(1e-15), m_bExtendedConfig(false), m_dLineSearchTolerance(0.001),
              m_dFirstStep(2.5), m_bSaturateGamma(true), m_eLineMinimizationType(BRENT),
              m_eConjugateDirectionType(POLAK_RIBIERE) {}
        // "ConfigImpl", "m_bExtendedConfig", and when it is set the six
        // settings below.
        template <class Archive>
        void save(Archive& ar, const unsigned int in_uiVersion) const;
        template <class Archive>
        void load(Archive& ar, const unsigned int in_uiVersion);
        BOOST_SERIALIZATION_SPLIT_MEMBER()

        double m_dErrRelStopThreshold;
        bool m_bExtendedConfig;
        double m_dLineSearchTolerance;
        double m_dFirstStep;
        bool m_bSaturateGamma;
        LineMinimizationType m_eLineMinimizationType;
        ConjugateDirectionType m_eConjugateDirectionType;
    };

    ConjugateGradientTrainer();
    ~ConjugateGradientTrainer() override;

    bool configure(const Config& in_config);
    bool train() override;

    // One evaluation epoch at the current weights (summing the gradient
    // when asked).
    bool evalError(bool in_bComputeGradient);
    // Mean error at weights + x * direction (the weights restored after).
    double evalError(double x);
    // Derivative of the error along the direction at weights + x * direction.
    double evalErrorGradient(double x);

protected:
    bool startOfEpoch() override;
    bool processData() override;
    bool stopCondition() override;

private:
    class FunctionObjError : public Math::FunctionObject<double> {
    public:
        explicit FunctionObjError(ConjugateGradientTrainer* in_pTrainer) : m_pTrainer(in_pTrainer) {}
        double compute(double x) override { return m_pTrainer->evalError(x); }
        ConjugateGradientTrainer* m_pTrainer;
    };
    class FunctionObjErrorGradient : public Math::FunctionObject<double> {
    public:
        explicit FunctionObjErrorGradient(ConjugateGradientTrainer* in_pTrainer) : m_pTrainer(in_pTrainer) {}
        double compute(double x) override { return m_pTrainer->evalErrorGradient(x); }
        ConjugateGradientTrainer* m_pTrainer;
    };

    // Moves the weights by x * direction and runs one evaluation epoch.
    bool evalAt(double x, bool in_bComputeGradient);

    CountedObjPtr<Config> m_pConjGradConfig;
    bool m_bReportEveryEvaluation;
    bool m_bComputeGradient;
    bool m_bEqualErrorWarned;
    // An evaluation epoch failed: the run ends, later evaluations are skipped.
    bool m_bEvaluationFailed;
    double m_dPreviousError;
    Math::DoubleVector m_vDirection;
    Math::DoubleVector m_vStep;
    Math::DoubleVector m_vPatternGradient;
    Math::DoubleVector m_vGradientSum;
    Math::DoubleVector m_vPreviousGradientSum;
};

} // namespace NeuralNetwork
} // namespace Telvaro

BOOST_CLASS_EXPORT_KEY2(Telvaro::NeuralNetwork::ConjugateGradientTrainer::Config, "NNetConjugateGradientTrainerConfig")

#endif
