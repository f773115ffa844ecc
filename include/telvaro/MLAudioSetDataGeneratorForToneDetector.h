// Training patterns for detectors of single tones.
//
// The unit of work is the frequency class: an annotation type "SF_<n>",
// n in Hz.  The generator makes one complete pass over the audio set per
// class; before each pass it retunes one feature of the shared feature
// computer (m_strFeatureName in its pool): the integer parameter
// m_strVariableParamName is set to the class frequency and
// m_strFixParamName to m_iFixParamValue.  Each pattern's input is the
// per-file generator's; its target is (t, 1 - t) where t is the per-file
// target component of the class of the pass.
//
// Classes come from the configured class names (m_vClasses of the audio
// configuration; optionally widened into intermediate classes every
// m_iIntermediateClassStep Hz within m_iIntermediateClassHalfWidth of each)
// or, with m_bAutomaticClassExtraction, from the "SF_" annotations of the
// listed files.
//
// Export keys "MLAudioSetDataGenForToneDetector" and
// "MLAudioSetDataGenForToneDetectorConfig".  The feature computer must be a
// Math::FeatureComputerImpl (one with a signal-feature pool).  Not locked.
#ifndef TELVARO_MLAUDIOSETDATAGENERATORFORTONEDETECTOR_H
#define TELVARO_MLAUDIOSETDATAGENERATORFORTONEDETECTOR_H

#include <telvaro/MLAudioSetDataGenerator.h>

#include <cstdint>
#include <string>
#include <vector>

namespace Telvaro {
namespace MachineLearning {

class AudioSetDataGeneratorForToneDetector : public AudioSetDataGenerator {
public:
    typedef Audio::AnnotatedFile::Annotation::AnnotationType AnnotationType;

    class Config : public DataGeneratorWithConfig::Config {
    public:
        Config()
            : m_iFixParamValue(0), m_iIntermediateClassHalfWidth(0), m_iIntermediateClassStep(0),
              m_bAutomaticClassExtraction(false), m_iClassFrequencyTolerance(10) {}
        Config(const Config& in_other) = default;
        Config& operator=(const Config& in_other) = default;
        ~Config() override {}

        // "m_audioGenConfig", "m_strFeatureName", "m_strFixParamName",
        // "m_iFixParamValue", "m_strVariableParamName",
        // "m_bAutomaticClassExtraction", "m_iClassFrequencyTolerance"; the
        // intermediate-class fields are not stored.
        template <class Archive>
        void serialize(Archive& ar, const unsigned int in_uiVersion);

        AudioFileDataGenerator::Config m_audioGenConfig;
        std::string m_strFeatureName;
        std::string m_strFixParamName;
        std::int32_t m_iFixParamValue;
        std::string m_strVariableParamName;
        // 0: no intermediate classes.  Otherwise the step must be positive.
        std::int32_t m_iIntermediateClassHalfWidth;
        std::int32_t m_iIntermediateClassStep;
        bool m_bAutomaticClassExtraction;
        // Negative values count as 0.
        std::int32_t m_iClassFrequencyTolerance;
    };

    AudioSetDataGeneratorForToneDetector();
    ~AudioSetDataGeneratorForToneDetector() override;

    bool configure(const DataGeneratorWithConfig::Config& in_config) override;
    using AudioSetDataGenerator::configure;
    // Builds the class list, then lets the frame prepare the files.
    bool setCurrentFilename(const char* in_szFilename) override;
    bool gotoStart() override;
    bool generateNext() override;
    bool atEnd() const override;
    bool getTarget(DoubleVector& out_vTarget) override;
    std::ostream& dumpStatus(std::ostream& os) override;
    FileDataGenerator* getNewTemplateDataGenerator() override;

    // Retunes the feature for the current class.
    bool configureFeatures();
    // Appends the numbered types found in the files of a list file.
    bool autoExtractOfClasses(const char* in_szListFile, std::vector<AnnotationType>& io_vTypes);
    // Appends the numbered types found in one annotated file.
    bool extractFrequencyAnnotations(const char* in_szFile, std::vector<AnnotationType>& io_vTypes);

    const std::vector<std::uint32_t>& getClassFrequencies() const { return m_vClassFrequencies; }
    std::uint32_t getCurrentClass() const { return m_uiCurrentClass; }
    const Config& getToneConfig() const { return m_toneGenConfig; }

private:
    // The text of class i's type.
    static std::string classText(std::uint32_t in_uiFrequency);

    std::vector<std::uint32_t> m_vClassFrequencies;
    Config m_toneGenConfig;
    std::uint32_t m_uiCurrentClass;
    DoubleVector m_vAllTargets;
};

} // namespace MachineLearning
} // namespace Telvaro

BOOST_CLASS_EXPORT_KEY2(Telvaro::MachineLearning::AudioSetDataGeneratorForToneDetector::Config,
                        "MLAudioSetDataGenForToneDetectorConfig")
BOOST_CLASS_EXPORT_KEY2(Telvaro::MachineLearning::AudioSetDataGeneratorForToneDetector,
                        "MLAudioSetDataGenForToneDetector")

#endif
