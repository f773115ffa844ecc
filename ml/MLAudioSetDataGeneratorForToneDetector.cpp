// Tone-detector training patterns: one pass over the audio set per
// frequency class, the feature retuned before each pass.
#include <telvaro/MLAudioSetDataGeneratorForToneDetector.h>

#include "MLArchiveNames.h"

#include <telvaro/AudioSetParser.h>
#include <telvaro/FileUtil.h>
#include <telvaro/Logger.h>
#include <telvaro/MathFeatureComputerImpl.h>
#include <telvaro/OS.h>
#include <telvaro/ParameterTrie.h>
#include <telvaro/ParameterValue.h>

#include <boost/archive/polymorphic_iarchive.hpp>
#include <boost/archive/polymorphic_oarchive.hpp>
#include <boost/serialization/void_cast.hpp>

#include <ext/stdio_filebuf.h>
#include <unistd.h>

#include <algorithm>
#include <istream>
#include <sstream>

// Builds training patterns for a tone detector by running the audio set once per frequency class
// and retuning one audio feature to that frequency before each pass. setCurrentFilename fills the
// class list, either from the numbered annotations in the listed wav files or from the configured
// class names, which can be widened into stepped intermediate frequencies. gotoStart and
// generateNext then walk m_uiCurrentClass through that list, calling configureFeatures and
// rewinding the base set at each step. getTarget narrows the base's per-file target to two
// components for the current class, and dumpStatus flags frames where a neighbouring class is
// active.
TELVARO_FILE_SCOPE_CACHED_LOGGER("voxmantle.ml.generator.AudioSetDataGeneratorForToneDetector")

namespace Telvaro {
namespace MachineLearning {

using Audio::AnnotatedFile;

namespace {
// Element names for each config field in serialize; archives that store names expect them
// unchanged when reading.
const Archive::Name cNAME_AUDIO_GEN_CONFIG = "m_audioGenConfig";
const Archive::Name cNAME_FEATURE_NAME = "m_strFeatureName";
const Archive::Name cNAME_FIX_PARAM_NAME = "m_strFixParamName";
const Archive::Name cNAME_FIX_PARAM_VALUE = "m_iFixParamValue";
const Archive::Name cNAME_VARIABLE_PARAM_NAME = "m_strVariableParamName";
const Archive::Name cNAME_AUTOMATIC = "m_bAutomaticClassExtraction";
const Archive::Name cNAME_TOLERANCE = "m_iClassFrequencyTolerance";

// Two classes closer than this are checked by the status for a detection
// of the neighbouring class.
const std::uint32_t cOVERTOLERANCE_HZ = 10;

// Separate logger for per-pass summaries, allocated once on first use and not freed here.
// RegisterBases calls it at static initialisation so it exists before the first pass.
AceCleanupCachedLLLogger* sumLogger() {
    static AceCleanupCachedLLLogger* const s_pLogger =
        new AceCleanupCachedLLLogger("voxmantle.ml.generator.AudioSetDataGeneratorForToneDetector.summary");
    return s_pLogger;
}

// True for annotation type values from 1 up to, but not including, SF_MAX. Only these are treated
// as tone frequencies, so 0 and anything at or past SF_MAX are rejected.
bool isNumberedType(std::uint32_t in_uiValue) {
    return in_uiValue >= 1 && in_uiValue < static_cast<std::uint32_t>(AnnotatedFile::Annotation::SF_MAX);
}
} // namespace

// Field order here is the archive layout, and loading reads in the same order, so inserting or
// reordering fields changes the format.
template <class Archive>
void AudioSetDataGeneratorForToneDetector::Config::serialize(Archive& ar, const unsigned int) {
    ar& boost::serialization::make_nvp(cNAME_AUDIO_GEN_CONFIG, m_audioGenConfig);
    ar& boost::serialization::make_nvp(cNAME_FEATURE_NAME, m_strFeatureName);
    ar& boost::serialization::make_nvp(cNAME_FIX_PARAM_NAME, m_strFixParamName);
    ar& boost::serialization::make_nvp(cNAME_FIX_PARAM_VALUE, m_iFixParamValue);
    ar& boost::serialization::make_nvp(cNAME_VARIABLE_PARAM_NAME, m_strVariableParamName);
    ar& boost::serialization::make_nvp(cNAME_AUTOMATIC, m_bAutomaticClassExtraction);
    ar& boost::serialization::make_nvp(cNAME_TOLERANCE, m_iClassFrequencyTolerance);
}

// Points the inherited m_pConfig at the tone config held here, and starts at the first class.
AudioSetDataGeneratorForToneDetector::AudioSetDataGeneratorForToneDetector() : m_uiCurrentClass(0) {
    m_pConfig = &m_toneGenConfig;
    m_logger.refreshCachedLogLevel();
    TELVARO_TRACE_SCOPE(m_logger, "AudioSetDataGeneratorForToneDetector ctor");
}

AudioSetDataGeneratorForToneDetector::~AudioSetDataGeneratorForToneDetector() {
    TELVARO_TRACE_SCOPE(m_logger, "AudioSetDataGeneratorForToneDetector dtor");
}

// Casts a class frequency back to an annotation type to get its name; the shown code uses it only
// for log and status text.
std::string AudioSetDataGeneratorForToneDetector::classText(std::uint32_t in_uiFrequency) {
    return AnnotatedFile::Annotation::getAnnotationTypeString(static_cast<AnnotationType>(in_uiFrequency));
}

// Accepts only a tone config; any other config type returns false before anything is changed. The
// tone config is copied, and only its embedded audio-set config is wrapped in a base config and
// passed to the base generator.
bool AudioSetDataGeneratorForToneDetector::configure(const DataGeneratorWithConfig::Config& in_config) {
    TELVARO_TRACE_SCOPE(m_logger, "AudioSetDataGeneratorForToneDetector::configure");
    const Config* pConfig = dynamic_cast<const Config*>(&in_config);
    if (!pConfig) return false;
    m_toneGenConfig = *pConfig;
    TELVARO_LOG_DEBUG(m_logger, "Configurable feature name " << m_toneGenConfig.m_strFeatureName);
    TELVARO_LOG_DEBUG(m_logger, "Fix parameter name " << m_toneGenConfig.m_strFixParamName
                                                      << ", value: " << m_toneGenConfig.m_iFixParamValue);
    TELVARO_LOG_DEBUG(m_logger, "Variable parameter name " << m_toneGenConfig.m_strVariableParamName);
    AudioSetDataGeneratorBase::Config frameConfig;
    frameConfig.m_dataGenConfig = m_toneGenConfig.m_audioGenConfig;
    return AudioSetDataGenerator::configure(frameConfig);
}

// Must run after configure, since it reads the tone config. It fills m_vClassFrequencies, then
// hands the list file to the base. With automatic extraction, classes come from the wav
// annotations and accumulate across calls. Otherwise the list is rebuilt from the configured names
// on each call. A null name is treated as an empty string.
bool AudioSetDataGeneratorForToneDetector::setCurrentFilename(const char* in_szFilename) {
    TELVARO_TRACE_SCOPE(m_logger, "AudioSetDataGeneratorForToneDetector::setCurrentFilename");
    const std::string strList = in_szFilename ? in_szFilename : "";
    if (m_toneGenConfig.m_bAutomaticClassExtraction) {
        TELVARO_LOG_DEBUG(*sumLogger(), "Extracting frequency training class out of wav file directly.");
        std::vector<AnnotationType> vSFAnnotation;
        if (!autoExtractOfClasses(strList.c_str(), vSFAnnotation)) return false;
        if (vSFAnnotation.empty()) {
            Assertion(false, "vSFAnnotation.size() > 0", m_logger, __FILE__, __LINE__);
            return false;
        }
        // Each new type is added to the base config's class names as well as to the frequency
        // list, so both grow together.
        for (AnnotationType eType : vSFAnnotation) {
            // A class found in an earlier list is there already.
            if (std::find(m_vClassFrequencies.begin(), m_vClassFrequencies.end(), static_cast<std::uint32_t>(eType)) !=
                m_vClassFrequencies.end())
                continue;
            const std::string strText = AnnotatedFile::Annotation::getAnnotationTypeString(eType);
            m_config.m_dataGenConfig.m_vClasses.push_back(strText);
            m_vClassFrequencies.push_back(static_cast<std::uint32_t>(eType));
            TELVARO_LOG_DEBUG(*sumLogger(), "Will be training for class " << strText);
        }
    } else {
        // The configured classes, made anew for every list.
        m_vClassFrequencies.clear();
        const std::int32_t iHalfWidth = m_toneGenConfig.m_iIntermediateClassHalfWidth;
        const std::int32_t iStep = m_toneGenConfig.m_iIntermediateClassStep;
        // A step of 0 would never end the loop below, and negative values
        // would wrap in the unsigned arithmetic of the class frequencies.
        if (iHalfWidth != 0 && (iHalfWidth < 0 || iStep <= 0)) {
            TELVARO_LOG_ERROR(m_logger, "Intermediate classes need a positive half-width and a positive step: half-width "
                                            << iHalfWidth << ", step " << iStep);
            return false;
        }
        // Names that don't parse, and OTHER, are skipped silently. With a half-width of 0 each
        // type value is used as it is. Otherwise it becomes a run from value minus half-width up
        // to, but not including, value plus half-width. Example: value 1000, half-width 20, step
        // 10 gives 980, 990, 1000, 1010.
        for (const std::string& strName : m_toneGenConfig.m_audioGenConfig.m_vClasses) {
            const Fallible<AnnotationType> eParsed = AnnotatedFile::Annotation::parseAnnotationType(strName.c_str());
            if (!eParsed.isValid()) continue;
            const AnnotationType eType = eParsed;
            if (eType == AnnotatedFile::Annotation::OTHER) continue;
            const std::uint32_t uiValue = static_cast<std::uint32_t>(eType);
            if (iHalfWidth == 0) {
                m_vClassFrequencies.push_back(uiValue);
                continue;
            }
            // Only numbered types can be widened; any other type fails the whole call rather than
            // being skipped.
            if (!isNumberedType(uiValue)) {
                Assertion(false,
                          "static_cast<unsigned>(eType) < static_cast<unsigned>(AnnotatedFile::Annotation::SF_MAX)",
                          m_logger, __FILE__, __LINE__);
                return false;
            }
            TELVARO_LOG_DEBUG(*sumLogger(), "Creating intermediate training class around " << uiValue << " Hz");
            const std::uint32_t uiHalfWidth = static_cast<std::uint32_t>(iHalfWidth);
            // A half-width beyond the class value leaves no class below zero.
            if (uiHalfWidth > uiValue) continue;
            const std::uint32_t uiStep = static_cast<std::uint32_t>(iStep);
            const std::uint32_t uiEnd = uiValue + uiHalfWidth;
            for (std::uint32_t f = uiValue - uiHalfWidth; f < uiEnd; f += uiStep) m_vClassFrequencies.push_back(f);
        }
    }
    // Checked in both modes: with an empty list, configureFeatures would have no class to tune the
    // feature for, so the list is refused before the base opens it.
    if (m_vClassFrequencies.empty()) {
        TELVARO_LOG_ERROR(m_logger, "Could not find any valid classes to be used with annotated file. Check the "
                                    "m_vClasses value used to configure the data generator");
        return false;
    }
    return AudioSetDataGenerator::setCurrentFilename(strList.c_str());
}

// Reads the list with its own parser only to learn the listed names. It returns false only when
// the list can't be opened; files that fail later are logged and skipped. Found types are appended
// to io_vTypes without duplicates.
bool AudioSetDataGeneratorForToneDetector::autoExtractOfClasses(const char* in_szListFile,
                                                                std::vector<AnnotationType>& io_vTypes) {
    TELVARO_TRACE_SCOPE(m_logger, "AudioSetDataGeneratorForToneDetector::autoExtractOfClasses");
    const std::string strList = in_szListFile ? in_szListFile : "";
    // The names of the list as the set reads them, within the same bounds
    // (list and name lengths); the names are resolved here on their own.
    Audio::AudioSetParser listParser;
    if (!listParser.setAudioSetFilename(strList.c_str())) {
        TELVARO_LOG_ERROR(m_logger, "Could not open file " << strList << " containing audio set for the AudioSetDataGenerator");
        return false;
    }
    // Relative names are resolved against the list file's directory, which ends at the last slash,
    // backslash or colon. Example: "sets/a/list.txt" gives "sets/a/". A separator found only at
    // position 0 yields no directory, so the names are used as given.
    std::string strDir;
    std::size_t uiLast = std::string::npos;
    for (char c : {'/', '\\', ':'}) {
        const std::size_t ui = strList.rfind(c);
        if (ui != std::string::npos && (uiLast == std::string::npos || ui > uiLast)) uiLast = ui;
    }
    if (uiLast != std::string::npos && uiLast != 0) strDir = strList.substr(0, uiLast + 1);
    for (std::size_t uiName = 0; uiName < listParser.getNameCount(); ++uiName) {
        const std::string strLine = listParser.getListedName(uiName);
        // Absolute names are read directly. Relative ones are joined to the directory and
        // canonicalised, and a name that fails canonicalisation is skipped rather than failing the
        // list.
        if (!OS::isPathRelative(strLine.c_str())) {
            extractFrequencyAnnotations(strLine.c_str(), io_vTypes);
            continue;
        }
        std::string strCanonical;
        if (OS::getCanonicalPath((strDir + strLine).c_str(), strCanonical)) {
            TELVARO_LOG_DEBUG(m_logger, "Trying absolute path: " << strCanonical);
            extractFrequencyAnnotations(strCanonical.c_str(), io_vTypes);
        } else {
            TELVARO_LOG_ERROR(m_logger, "Error in filename " << strLine << ". File will be skipped.");
        }
    }
    return true;
}

// Reads the annotations of one wav file from a stream over the opened descriptor. Each numbered
// type not yet in io_vTypes is added, in order of first appearance. Returns false, having added
// nothing, when the file can't be opened or the annotations fail to parse.
bool AudioSetDataGeneratorForToneDetector::extractFrequencyAnnotations(const char* in_szFile,
                                                                       std::vector<AnnotationType>& io_vTypes) {
    TELVARO_TRACE_SCOPE(m_logger, "AudioSetDataGeneratorForToneDetector::extractFrequencyAnnotations");
    const std::string strFile = in_szFile ? in_szFile : "";
    std::string strError;
    const int iFd = File::openRegularForReading(strFile.c_str(), strError);
    if (iFd == -1) {
        TELVARO_LOG_ERROR(m_logger, "Could not open input file " << strFile << ": " << strError);
        return false;
    }
    AnnotatedFile file;
    {
        __gnu_cxx::stdio_filebuf<char> buffer(iFd, std::ios::in | std::ios::binary);
        std::istream in(&buffer);
        file.readAnnotationsFromWAV(in);
        if (in.fail() || in.bad()) {
            TELVARO_LOG_ERROR(m_logger, "Failed to parse annotations in " << strFile);
            return false;
        }
    }
    TELVARO_LOG_DEBUG(m_logger, "Number of annotations in file: " << file.m_vAnnotations.size());
    for (std::size_t i = 0; i < file.m_vAnnotations.size(); ++i) {
        const AnnotatedFile::Annotation& a = file.m_vAnnotations[i];
        TELVARO_LOG_TRACE(m_logger, "Annotation " << i << " : Type="
                                                  << AnnotatedFile::Annotation::getAnnotationTypeString(a.m_eType)
                                                  << " Start time=" << a.m_dStartTime << " Stop time=" << a.m_dStopTime);
        // Unnumbered types are ignored, so such annotations never become classes.
        if (!isNumberedType(static_cast<std::uint32_t>(a.m_eType))) continue;
        if (std::find(io_vTypes.begin(), io_vTypes.end(), a.m_eType) == io_vTypes.end())
            io_vTypes.push_back(a.m_eType);
        else
            TELVARO_LOG_TRACE(m_logger,
                              "Already found class " << AnnotatedFile::Annotation::getAnnotationTypeString(a.m_eType));
    }
    return true;
}

// Requires m_uiCurrentClass to index m_vClassFrequencies. Sets the fixed parameter to its
// configured value and the variable parameter to the current class frequency, then applies both to
// the named feature in each file generator's feature pool. A generator of the wrong type, a
// computer that isn't a FeatureComputerImpl, or a failed configure stops the loop with false.
// Generators earlier in the list may already be retuned by then.
bool AudioSetDataGeneratorForToneDetector::configureFeatures() {
    TELVARO_TRACE_SCOPE(m_logger, "AudioSetDataGeneratorForToneDetector::configureFeatures");
    if (m_uiCurrentClass >= m_vClassFrequencies.size()) {
        TELVARO_LOG_ERROR(m_logger, "No class " << m_uiCurrentClass << " to configure the feature for ("
                                                << m_vClassFrequencies.size() << " classes)");
        return false;
    }
    ParameterTrie config;
    ParameterValue fixed, variable;
    fixed = static_cast<int>(m_toneGenConfig.m_iFixParamValue);
    variable = static_cast<int>(m_vClassFrequencies[m_uiCurrentClass]);
    config.insert(m_toneGenConfig.m_strFixParamName.c_str(), fixed);
    config.insert(m_toneGenConfig.m_strVariableParamName.c_str(), variable);
    TELVARO_LOG_DEBUG(m_logger, "Reconfiguring feature with: " << config);
    for (const FileDataGeneratorPtr& pEntry : m_vDataGenerators) {
        AudioFileDataGenerator* const pGenerator = dynamic_cast<AudioFileDataGenerator*>(pEntry.get());
        if (!pGenerator) {
            Assertion(false, "pGenerator != 0", __FILE__, __LINE__);
            return false;
        }
        Math::FeatureComputerImpl* const pComputer =
            dynamic_cast<Math::FeatureComputerImpl*>(pGenerator->getConfig().m_pFeatureComputer.get());
        if (!pComputer) {
            TELVARO_LOG_ERROR(m_logger, "Could not cast FeatureComputer in old implementation  with SignalFeaturePool. "
                                        "AudioSetDataGeneratorForToneDetector is not compatible with XPR...");
            return false;
        }
        if (!pComputer->getFeaturePool().configure(m_toneGenConfig.m_strFeatureName.c_str(), config)) {
            TELVARO_LOG_ERROR(m_logger, "Could not configure audio feature " << m_toneGenConfig.m_strFeatureName);
            return false;
        }
    }
    return true;
}

// The feature is tuned before the base rewinds, so the first pattern already uses the first class.
// configureFeatures also confirms the list is non-empty before element 0 is read. If it fails, the
// base is not rewound.
bool AudioSetDataGeneratorForToneDetector::gotoStart() {
    TELVARO_TRACE_SCOPE(m_logger, "AudioSetDataGeneratorForToneDetector::gotoStart");
    m_uiCurrentClass = 0;
    if (!configureFeatures()) return false;
    TELVARO_LOG_DEBUG(*sumLogger(), "Data generation pass for class " << classText(m_vClassFrequencies[0]));
    return AudioSetDataGenerator::gotoStart();
}

// Returns the base's next pattern while it has one. When the base runs out, moves to the next
// class, retunes the feature, rewinds the base and returns its first pattern. Example with classes
// 500 and 1000: every file at 500, then every file at 1000, then false. Past the last class,
// m_uiCurrentClass equals the class count, which atEnd relies on.
bool AudioSetDataGeneratorForToneDetector::generateNext() {
    TELVARO_TRACE_SCOPE(m_logger, "AudioSetDataGeneratorForToneDetector::generateNext");
    if (AudioSetDataGenerator::generateNext()) return true;
    if (m_uiCurrentClass >= m_vClassFrequencies.size()) return false;
    // The status is taken before the class index moves, so it reports the class just finished.
    std::ostringstream status;
    dumpStatus(status);
    TELVARO_LOG_DEBUG(m_logger, "End of set reached, status:" << status.str());
    ++m_uiCurrentClass;
    if (m_uiCurrentClass < m_vClassFrequencies.size()) {
        TELVARO_LOG_DEBUG(*sumLogger(),
                          "Data generation pass for class " << classText(m_vClassFrequencies[m_uiCurrentClass]));
        if (!configureFeatures()) return false;
        if (!AudioSetDataGenerator::gotoStart()) {
            Assertion(false, "AudioSetDataGenerator::gotoStart()", m_logger, __FILE__, __LINE__);
            return false;
        }
        return AudioSetDataGenerator::generateNext();
    }
    TELVARO_LOG_DEBUG(m_logger, "End of entire training set reached");
    return false;
}

// True only when the base is at its end and every class pass is used up. When the base ends during
// an earlier pass, this stays false until generateNext advances the class.
bool AudioSetDataGeneratorForToneDetector::atEnd() const {
    TELVARO_TRACE_SCOPE(m_logger, "AudioSetDataGeneratorForToneDetector::atEnd");
    if (AudioSetDataGenerator::atEnd() && m_uiCurrentClass >= m_vClassFrequencies.size()) {
        TELVARO_LOG_TRACE(m_logger, "End of entire training set");
        return true;
    }
    return false;
}

// Fetches the base's full target, one component per class, into m_vAllTargets and keeps only the
// current class's component. The result is that value and a second flag: {1, 0} for 1.0, and {x,
// 1} for any other value, such as 0.0 or 0.5. m_vAllTargets is also read later by dumpStatus.
bool AudioSetDataGeneratorForToneDetector::getTarget(DoubleVector& out_vTarget) {
    if (!AudioSetDataGenerator::getTarget(m_vAllTargets)) return false;
    // Intermediate classes or names that are no type leave classes without
    // a component of their own in the per-file target.
    if (m_uiCurrentClass >= m_vAllTargets.size()) {
        TELVARO_LOG_ERROR(m_logger, "No target component for class " << m_uiCurrentClass << " in a target of "
                                                                     << m_vAllTargets.size() << " components");
        return false;
    }
    if (out_vTarget.capacity() < 2)
        out_vTarget.resize(2);
    else
        out_vTarget.resize_i(2);
    const double t = m_vAllTargets[m_uiCurrentClass];
    out_vTarget[0] = t;
    out_vTarget[1] = t == 1.0 ? 0.0 : 1.0;
    return true;
}

// Writes tone-specific markers before the base status, based on the last target fetched by
// getTarget. A transition window for the current class is flagged first. Otherwise, when the
// current class's target is 0, classes within cOVERTOLERANCE_HZ are scanned, and a neighbour with
// target 1 or in a transition window is flagged. Example: current class 1000 Hz, neighbour 1005 Hz
// with target 1.0 gives an overtolerance error.
std::ostream& AudioSetDataGeneratorForToneDetector::dumpStatus(std::ostream& os) {
    TELVARO_TRACE_SCOPE(m_logger, "AudioSetDataGeneratorForToneDetector::dumpStatus");
    // Once the file index is past the list, only this message is written, without the base status.
    if (m_itCurrentDataGenerator >= m_vDataGenerators.size()) return os << "All files have been processed";
    AudioFileDataGenerator* const pGenerator =
        dynamic_cast<AudioFileDataGenerator*>(m_vDataGenerators[m_itCurrentDataGenerator].get());
    if (!pGenerator) {
        Assertion(false, "pGenerator != 0", __FILE__, __LINE__);
        return os;
    }
    if (m_uiCurrentClass < m_vClassFrequencies.size()) {
        const std::uint32_t i = m_uiCurrentClass;
        os << "Current class " << classText(m_vClassFrequencies[i]) << " ";
        if (i < pGenerator->getNbEventVectors() && pGenerator->isTransitionWindowForTarget(i)) {
            os << "*** TRANSITION FRAME *** ";
        } else if (i < m_vAllTargets.size() && m_vAllTargets[i] == 0.0) {
            const std::uint32_t uiF = m_vClassFrequencies[i];
            const std::size_t uiScan = std::min<std::size_t>(m_vAllTargets.size(), m_vClassFrequencies.size());
            for (std::size_t j = 0; j < uiScan; ++j) {
                const std::uint32_t uiL = m_vClassFrequencies[j];
                // Skips classes more than cOVERTOLERANCE_HZ away on either side; the two additions
                // avoid any unsigned subtraction that could wrap.
                if (uiL + cOVERTOLERANCE_HZ < uiF || uiL > uiF + cOVERTOLERANCE_HZ) continue;
                if (m_vAllTargets[j] == 1.0) {
                    os << "*** OVERTOLERANCE ERROR *** ";
                    break;
                }
                if (j < pGenerator->getNbEventVectors() && pGenerator->isTransitionWindowForTarget(static_cast<unsigned>(j))) {
                    os << "*** OVERTOLERANCE TRANSITION FRAME ***";
                    break;
                }
            }
        }
    }
    return FileSetDataGeneratorImpl::dumpStatus(os);
}

// The template file generator gets the configured frequency class tolerance, with a negative value
// clamped to 0.
FileDataGenerator* AudioSetDataGeneratorForToneDetector::getNewTemplateDataGenerator() {
    AudioFileDataGenerator* const pGenerator = new AudioFileDataGenerator();
    const std::int32_t iTolerance = m_toneGenConfig.m_iClassFrequencyTolerance;
    pGenerator->setFrequencyClassTolerance(iTolerance < 0 ? 0u : static_cast<unsigned int>(iTolerance));
    return pGenerator;
}

// Explicit instantiations for the two polymorphic archive types, the only archives the serialize
// body above is compiled for.
template void AudioSetDataGeneratorForToneDetector::Config::serialize(boost::archive::polymorphic_iarchive&,
                                                                      const unsigned int);
template void AudioSetDataGeneratorForToneDetector::Config::serialize(boost::archive::polymorphic_oarchive&,
                                                                      const unsigned int);

namespace {
// Registers the tone generator and its config with their bases at static initialisation, and
// creates the summary logger early.
struct RegisterBases {
    RegisterBases() {
        using boost::serialization::void_cast_register;
        void_cast_register<AudioSetDataGeneratorForToneDetector::Config, DataGeneratorWithConfig::Config>();
        void_cast_register<AudioSetDataGeneratorForToneDetector, DataGeneratorWithConfig>();
        void_cast_register<AudioSetDataGeneratorForToneDetector, DataGenerator>();
        sumLogger();
    }
} s_registerBases;
} // namespace

} // namespace MachineLearning
} // namespace Telvaro

BOOST_CLASS_EXPORT_IMPLEMENT(Telvaro::MachineLearning::AudioSetDataGeneratorForToneDetector::Config)
BOOST_CLASS_EXPORT_IMPLEMENT(Telvaro::MachineLearning::AudioSetDataGeneratorForToneDetector)
