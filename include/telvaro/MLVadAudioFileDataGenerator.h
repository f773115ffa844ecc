// Voice-activity patterns from one annotated WAV file: the annotated-audio
// generator with the classes fixed to "VOICE" then "OTHER", so every target
// is [1, 0] inside a VOICE annotation and [0, 1] elsewhere, and a window
// whose energy (sum of squared samples) is below 0.01 counts as not voice
// even inside a VOICE annotation.  Export key "MLVadAudioFileDataGenerator";
// its record is an AudioFileDataGenerator::Config.  Not locked.
#ifndef TELVARO_MLVADAUDIOFILEDATAGENERATOR_H
#define TELVARO_MLVADAUDIOFILEDATAGENERATOR_H

#include <telvaro/MLAudioFileDataGenerator.h>
#include <telvaro/MathSignalFeature.h>

namespace Telvaro {
namespace MachineLearning {

class VadAudioFileDataGenerator : public AudioFileDataGenerator, public virtual DataGeneratorWithConfig {
public:
    // Below this energy a window is not voice.
    static constexpr double cMIN_VOICE_ENERGY = 0.01;

    VadAudioFileDataGenerator();
    ~VadAudioFileDataGenerator() override;

    // Requires exactly the classes "VOICE" and "OTHER" in that order
    // (assertion and false otherwise, nothing changed).
    bool configure(const DataGeneratorWithConfig::Config& in_config) override;
    bool generateTarget() override;

    template <class Archive>
    void serialize(Archive& ar, const unsigned int in_uiVersion);

private:
    Handle<Math::SignalFeature> m_pEnergyFeature;
};

} // namespace MachineLearning
} // namespace Telvaro

BOOST_CLASS_EXPORT_KEY2(Telvaro::MachineLearning::VadAudioFileDataGenerator, "MLVadAudioFileDataGenerator")

#endif
