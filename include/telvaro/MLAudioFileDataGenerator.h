// Learning patterns from one annotated WAV file.
//
// The audio is cut into analysis windows (the generator is itself the
// windowed reader of its file); each window goes to a feature computer as
// its input "audio", and the features it computes are the pattern's input.
// The target has one component per configured class, 1.0 while an
// annotation of that class covers the end time of the window, plus, when
// "OTHER" is among the classes, a last component that is 1.0 when no class
// does.  Without "OTHER" the classes must cover every window: a window
// outside all of them stops the pass with a failure (atEnd() false).
//
// A class name other than "OTHER" is a Perl regular expression matched,
// without regard to case, against the whole printed annotation type name;
// a class "SF_<n>" also takes annotations "SF_<m>" with |n - m| within the
// frequency tolerance (default 10).
//
//   AudioFileDataGenerator::Config config;
//   config.m_pFeatureComputer = ...;          // shared, not copied
//   config.m_vClasses = {"VOICE", "OTHER"};
//   gen.configure(config);
//   gen.setCurrentFilename("call.wav");
//   gen.gotoStart();
//   while (gen.generateNext()) { gen.getInput(in); gen.getTarget(target); }
//
// Export keys "MLAudioFileDataGenerator" and "MLAudioFileDataGeneratorConfig".
// Not locked; the feature computer is shared by every generator configured
// from one record, so such generators run one after the other.
#ifndef TELVARO_MLAUDIOFILEDATAGENERATOR_H
#define TELVARO_MLAUDIOFILEDATAGENERATOR_H

#include <telvaro/MLDataGenerator.h>
#include <telvaro/MathFeatureComputerImpl.h>
#include <telvaro/audio/AnnotatedFile.h>
#include <telvaro/audio/AudioFileReader.h>

#include <cstdint>
#include <string>
#include <vector>

namespace Telvaro {
namespace MachineLearning {

class AudioFileDataGenerator : public Audio::WindowedAudioFileReader,
                               public virtual DataGeneratorWithConfig,
                               public virtual FileDataGenerator,
                               public virtual MultiPassDataGenerator,
                               public virtual Audio::TimeSource {
public:
    typedef Handle<Math::FeatureComputerWithInputs> FeatureComputerHandle;

    class Config : public DataGeneratorWithConfig::Config {
    public:
        Config() : m_dMaxAudioTime(0.0) {}
        Config(const Config& in_other)
            : Object(), DataGeneratorWithConfig::Config(), m_audioConfig(in_other.m_audioConfig),
              m_pFeatureComputer(in_other.m_pFeatureComputer), m_dMaxAudioTime(in_other.m_dMaxAudioTime),
              m_vClasses(in_other.m_vClasses) {}
        Config& operator=(const Config& in_other) {
            m_audioConfig = in_other.m_audioConfig;
            m_pFeatureComputer = in_other.m_pFeatureComputer;
            m_dMaxAudioTime = in_other.m_dMaxAudioTime;
            m_vClasses = in_other.m_vClasses;
            return *this;
        }
        ~Config() override {}

        // "m_audioConfig", "m_pFeatureComputer" (polymorphic, may be null),
        // "m_dMaxAudioTime", "m_vClasses" (count, item_version, items).
        template <class Archive>
        void save(Archive& ar, const unsigned int in_uiVersion) const;
        template <class Archive>
        void load(Archive& ar, const unsigned int in_uiVersion);
        BOOST_SERIALIZATION_SPLIT_MEMBER()

        Audio::LinearAudioWindower::Config m_audioConfig;
        FeatureComputerHandle m_pFeatureComputer;
        // Seconds of audio per file; 0: no limit.
        double m_dMaxAudioTime;
        std::vector<std::string> m_vClasses;
    };

    // The sorted start and stop times of one class's intervals, asked for
    // the class state at times that only move forward (until reset).
    class TimeEventVector : public std::vector<double>, public virtual OutputStreamable {
    public:
        explicit TimeEventVector(const char* in_szName);
        ~TimeEventVector() override {}
        // Cursor on the first time, state off.
        void reset();
        const char* getEventName() const { return m_strName.c_str(); }
        // Inserts [start, stop]; false for start > stop (vector unchanged)
        // or an overlap with a stored interval (vector emptied).
        bool addEvent(Audio::AnnotatedFile::Annotation in_annotation);
        // Whether the class is on at time t (passes the times up to t).
        bool getTarget(double in_dTime);
        // An interval boundary lies strictly inside (start, end).
        bool isTransitionWindow(double in_dStart, double in_dEnd) const;
        std::ostream& write(std::ostream& os) const override;

    private:
        std::size_t m_uiCursor;
        std::string m_strName;
        bool m_bState;
    };
    typedef Handle<TimeEventVector> TimeEventVectorHandle;

    AudioFileDataGenerator();
    ~AudioFileDataGenerator() override;
    AudioFileDataGenerator(const AudioFileDataGenerator&) = delete;
    AudioFileDataGenerator& operator=(const AudioFileDataGenerator&) = delete;

    double getCurrentAudioTime() const override { return WindowedAudioFileReader::getCurrentAudioTime(); }
    // Refuses (ERROR) a record of another class or one without a feature
    // computer.
    bool configure(const DataGeneratorWithConfig::Config& in_config) override;
    bool setCurrentFilename(const char* in_szFilename) override;
    const char* getCurrentFilename() const override { return m_strFilename.c_str(); }
    bool setEntityToReset(ResettableHandle in_hEntity) override;
    bool gotoStart() override;
    bool gotoAudioTime(double in_dSeconds) override;
    bool atEnd() const override;
    bool generateNext() override;
    bool getInput(DoubleVector& out_vInput) override;
    bool getTarget(DoubleVector& out_vTarget) override;
    std::ostream& dumpStatus(std::ostream& os) override;
    // m_vTarget for the current window; false when exhaustive classes leave
    // the window outside all of them.
    virtual bool generateTarget();

    void setFrequencyClassTolerance(unsigned int in_uiTolerance);
    // A boundary of target in_uiTargetIndex's intervals lies inside the
    // current window.
    bool isTransitionWindowForTarget(unsigned int in_uiTargetIndex);
    // Both names "SF_<n>" and the numbers within the frequency tolerance.
    // An "SF_" name that is no annotation type is logged at ERROR.
    bool isEventWithinClassTolerance(const std::string& in_strEvent, const std::string& in_strClass);

    const Config& getConfig() const { return m_config; }
    std::uint32_t getTargetSize() const { return m_uiTargetSize; }
    std::size_t getNbEventVectors() const { return m_vEventVecPtr.size(); }
    std::uint64_t getPatternCount() const { return m_uiPatternCount; }
    std::uint64_t getTargetPatternCount() const { return m_uiTargetPatternCount; }

    template <class Archive>
    void serialize(Archive& ar, const unsigned int in_uiVersion);

protected:
    // isEventWithinClassTolerance without the line: out_pUnknown points at
    // the "SF_" name that is no annotation type, null when there is none.
    bool withinClassTolerance(const std::string& in_strEvent, const std::string& in_strClass,
                              const std::string*& out_pUnknown) const;
    // The INFO line of the errors counted by dumpStatus in this pass.
    void logErrorSummary();
    // The current file's audio opened again when it was closed (after
    // setCurrentFilename and at the end of a pass); ERROR when it cannot be.
    bool reopenAudio();
    // The pass is over (end of the audio or of the time limit): the audio
    // file is closed until the next gotoStart or gotoAudioTime.
    void endPass();

    Config m_config;
    FeatureComputerHandle m_pFeatureComputer;
    ResettableHandle m_pEntityToReset;
    std::string m_strFilename;
    Audio::AnnotatedFile m_annotatedFile;
    bool m_bClassesExhaustive;
    double m_dMaxAudioTime;
    std::uint64_t m_uiPatternCount;
    std::uint64_t m_uiTargetPatternCount;
    DoubleVector m_vCurrentWindow;
    DoubleVector m_vGeneratedInput;
    DoubleVector m_vTarget;
    bool m_bOutsideClasses;
    std::uint32_t m_uiTargetSize;
    std::uint32_t m_uiErrorCount;
    std::uint32_t m_uiFrequencyTolerance;
    std::vector<TimeEventVectorHandle> m_vEventVecPtr;
    // A successful configure happened.
    bool m_bConfigured;
    bool m_bPassOver = false;
};

} // namespace MachineLearning
} // namespace Telvaro

BOOST_CLASS_EXPORT_KEY2(Telvaro::MachineLearning::AudioFileDataGenerator::Config, "MLAudioFileDataGeneratorConfig")
BOOST_CLASS_EXPORT_KEY2(Telvaro::MachineLearning::AudioFileDataGenerator, "MLAudioFileDataGenerator")

#endif
