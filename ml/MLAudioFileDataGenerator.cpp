// Learning patterns from one annotated WAV file: windows, features and the
// class intervals of the file's annotations.
#include <telvaro/MLAudioFileDataGenerator.h>

#include "MLArchiveNames.h"

#include <telvaro/FileUtil.h>
#include <telvaro/Logger.h>
#include <telvaro/StringUtil.h>

#include <boost/archive/polymorphic_iarchive.hpp>
#include <boost/archive/polymorphic_oarchive.hpp>
#include <boost/serialization/base_object.hpp>
#include <boost/serialization/void_cast.hpp>

#include <ext/stdio_filebuf.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <istream>
#include <limits>
#include <map>
#include <set>
#include <stdexcept>

// TimeEventVector logs through this logger directly, while the generator works through its own
// copy, m_logger.
TELVARO_FILE_SCOPE_CACHED_LOGGER("voxmantle.ml.generator.AudioFileDataGenerator")

namespace Telvaro {
namespace MachineLearning {

using Audio::AnnotatedFile;

namespace {
// Names for the Config record and the generator's base, each in a Name buffer as the archive
// needs.
const Archive::Name cNAME_BASE = "DataGeneratorWithConfig";
const Archive::Name cNAME_AUDIO_CONFIG = "m_audioConfig";
const Archive::Name cNAME_FEATURE_COMPUTER = "m_pFeatureComputer";
const Archive::Name cNAME_MAX_AUDIO_TIME = "m_dMaxAudioTime";
const Archive::Name cNAME_CLASSES = "m_vClasses";

// A class named exactly "OTHER", case included, makes the classes non-exhaustive and adds a final
// "none" component to each target.
const char cOTHER[] = "OTHER";
// Only the first three characters of a name are compared against this prefix.
const char cSF_PREFIX[] = "SF_";
// A class time is passed only once the window end is beyond it by this much.
const double cTIME_MARGIN = 1e-6;
// A numbered class takes the numbered types whose type numbers lie within this distance of its
// own.
const unsigned int cDEFAULT_FREQUENCY_TOLERANCE = 10;
// Bounds of the windowing a configuration may ask for.
const std::uint64_t cMAX_SAMPLE_RATE = 384000;
const std::uint64_t cMAX_WINDOW_MS = 10000;
// Classes of a configuration: one for each annotation type and "OTHER",
// with room to spare.
const std::size_t cMAX_CLASSES = 4400;
// Interval times held for the classes of one file (8 bytes each).
const std::uint64_t cMAX_CLASS_TIMES = std::uint64_t(1) << 22;
// The numbered types "SF_<n>" run from 1 to below this.
const int cSF_END = static_cast<int>(AnnotatedFile::Annotation::SF_MAX);

// A class made of letters, digits and '_' that is, in any case, the printed
// name of an annotation type matches that type's name only: out_iType.
bool namesOneType(const std::string& in_strClass, int& out_iType) {
    // Works on an upper-case copy, and any character other than a letter, digit or '_' ends the
    // check. The parse must also print back to the same text, so a name the parser accepts in some
    // other spelling goes the expression path instead.
    std::string strUpper = in_strClass;
    for (char& c : strUpper) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    const Fallible<AnnotatedFile::Annotation::AnnotationType> eType =
        AnnotatedFile::Annotation::parseAnnotationType(strUpper.c_str());
    if (!eType.isValid() || strUpper != AnnotatedFile::Annotation::getAnnotationTypeString(eType.value()))
        return false;
    out_iType = static_cast<int>(eType.value());
    return true;
}
} // namespace

// ---------------------------------------------------------------------------
// Configuration record

template <class Ar>
void AudioFileDataGenerator::Config::save(Ar& ar, const unsigned int) const {
    // Fields are saved in the order load reads them back: audio config, feature computer, maximum
    // time, classes.
    ar << boost::serialization::make_nvp(cNAME_AUDIO_CONFIG, m_audioConfig);
    // Saved as a raw pointer, so the archive writes the computer through the pointer serialiser of
    // its dynamic type.
    const Math::FeatureComputerWithInputs* pComputer = m_pFeatureComputer.get();
    ar << boost::serialization::make_nvp(cNAME_FEATURE_COMPUTER, pComputer);
    ar << boost::serialization::make_nvp(cNAME_MAX_AUDIO_TIME, m_dMaxAudioTime);
    // Copied because StringList holds a non-const reference.
    std::vector<std::string> vClasses(m_vClasses);
    const Archive::StringList list{vClasses};
    ar << boost::serialization::make_nvp(cNAME_CLASSES, list);
}

template <class Ar>
void AudioFileDataGenerator::Config::load(Ar& ar, const unsigned int) {
    ar >> boost::serialization::make_nvp(cNAME_AUDIO_CONFIG, m_audioConfig);
    // Starts null, so the delete in the catch is harmless when no object was made.
    Math::FeatureComputerWithInputs* pComputer = nullptr;
    try {
        ar >> boost::serialization::make_nvp(cNAME_FEATURE_COMPUTER, pComputer);
    } catch (...) {
        // Loaded, but its element did not end well.
        delete pComputer;
        throw;
    }
    // The handle takes ownership only after the pointer loaded without an exception.
    m_pFeatureComputer = FeatureComputerHandle(pComputer);
    ar >> boost::serialization::make_nvp(cNAME_MAX_AUDIO_TIME, m_dMaxAudioTime);
    // StringList swaps the list in only after every item is read, so a failure partway leaves
    // m_vClasses as it was.
    Archive::StringList list{m_vClasses};
    ar >> boost::serialization::make_nvp(cNAME_CLASSES, list);
}

// ---------------------------------------------------------------------------
// Time-event vector

AudioFileDataGenerator::TimeEventVector::TimeEventVector(const char* in_szName)
    : m_uiCursor(0), m_strName(in_szName ? in_szName : ""), m_bState(false) {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "TimeEventVector ctor");
    reset();
}

// Only the cursor and the state are rewound; the stored times stay, so every pass replays the same
// intervals.
void AudioFileDataGenerator::TimeEventVector::reset() {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "TimeEventVector reset");
    m_uiCursor = 0;
    m_bState = false;
}

// Times alternate start, stop, sorted ascending, with each start at an even index. An interval is
// taken only if its start and stop fall into the same gap between intervals. With [1,2,5,6],
// adding [3,4] gives i = j = 2 and inserts; [1.5,3] gives i = 1 (odd) and [0,5] gives i = 0, j =
// 2, so both are refused. Touching [2,3] gives i = j = 2 and is taken.
bool AudioFileDataGenerator::TimeEventVector::addEvent(AnnotatedFile::Annotation in_annotation) {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "TimeEventVector::addEvent");
    const double dStart = in_annotation.m_dStartTime;
    const double dStop = in_annotation.m_dStopTime;
    if (dStart > dStop) {
        TELVARO_LOG_ERROR(*fileScopeLogger(), "One of the annotations for "
                                                  << m_strName
                                                  << " has a start time greater than its stop time. Start time: "
                                                  << dStart << "s" << ". Stop time: " << dStop << "s");
        return false;
    }
    const std::size_t i = static_cast<std::size_t>(std::upper_bound(begin(), end(), dStart) - begin());
    const std::size_t j = static_cast<std::size_t>(std::upper_bound(begin(), end(), dStop) - begin());
    if (i != j || (i % 2) == 1) {
        TELVARO_LOG_ERROR(*fileScopeLogger(), "Annotations for " << m_strName << " overlap");
        // On an overlap, every time stored so far is dropped before returning false.
        clear();
        m_uiCursor = 0;
        return false;
    }
    TELVARO_LOG_TRACE(*fileScopeLogger(),
                      "Inserting a " << m_strName << " event : start=" << dStart << "s" << ",end=" << dStop << "s");
    const double times[2] = {dStart, dStop};
    insert(begin() + static_cast<std::ptrdiff_t>(i), times, times + 2);
    // An insertion shifts indexes, so the cursor restarts at the first time.
    m_uiCursor = 0;
    return true;
}

// The times passed in must not decrease between resets. Once the time passes the cursor's time by
// more than the margin, the state flips, and it keeps flipping over each later time at or below
// in_dTime. With [1,2,5,6], time 1.5 flips once and returns true; a following time of 5.5 flips
// over 2 and 5 and returns true.
bool AudioFileDataGenerator::TimeEventVector::getTarget(double in_dTime) {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "TimeEventVector::getTarget");
    if (m_uiCursor < size() && in_dTime - (*this)[m_uiCursor] > cTIME_MARGIN) {
        TELVARO_LOG_DEBUG(*fileScopeLogger(), "Time event reached for event " << m_strName);
        for (;;) {
            m_bState = !m_bState;
            ++m_uiCursor;
            if (m_uiCursor >= size()) break;
            if (in_dTime >= (*this)[m_uiCursor]) continue;
            TELVARO_LOG_DEBUG(*fileScopeLogger(), "Next " << m_strName << " event : " << (*this)[m_uiCursor] << "s");
            break;
        }
    }
    return m_bState;
}

// True when a stored time lies after in_dStart and before in_dEnd. With [1,2], the window (0.9,
// 1.1) is a transition, but (1, 1.2) is not, because upper_bound skips a time equal to the start.
bool AudioFileDataGenerator::TimeEventVector::isTransitionWindow(double in_dStart, double in_dEnd) const {
    TELVARO_LOG_TRACE(*fileScopeLogger(), "Checking if transition window for event " << m_strName << " between "
                                                                                     << in_dStart << " sec and "
                                                                                     << in_dEnd << " sec.");
    const const_iterator it = std::upper_bound(begin(), end(), in_dStart);
    return it != end() && *it < in_dEnd;
}

// Times at even indexes are starts and print as ON; those at odd indexes print as OFF.
std::ostream& AudioFileDataGenerator::TimeEventVector::write(std::ostream& os) const {
    for (std::size_t k = 0; k < size(); ++k)
        os << "\n\tTime event " << k << " : " << (*this)[k] << "s : " << ((k % 2) == 0 ? "ON" : "OFF");
    return os;
}

// ---------------------------------------------------------------------------
// Generator

AudioFileDataGenerator::AudioFileDataGenerator()
    : m_bClassesExhaustive(false), m_dMaxAudioTime(0.0), m_uiPatternCount(0), m_uiTargetPatternCount(0),
      m_bOutsideClasses(false), m_uiTargetSize(0), m_uiErrorCount(0),
      m_uiFrequencyTolerance(cDEFAULT_FREQUENCY_TOLERANCE), m_bConfigured(false) {
    m_logger = CachedLLLogger(*fileScopeLogger());
    m_logger.refreshCachedLogLevel();
    // Points at the generator's own m_config, which configure overwrites in place.
    m_pConfig = &m_config;
    TELVARO_TRACE_SCOPE(m_logger, "AudioFileDataGenerator ctor");
}

AudioFileDataGenerator::~AudioFileDataGenerator() { TELVARO_TRACE_SCOPE(m_logger, "AudioFileDataGenerator dtor"); }

// Every check runs before anything is copied, so a refused Config leaves the previous
// configuration in place.
bool AudioFileDataGenerator::configure(const DataGeneratorWithConfig::Config& in_config) {
    TELVARO_TRACE_SCOPE(m_logger, "AudioFileDataGenerator::configure");
    const Config* pConfig = dynamic_cast<const Config*>(&in_config);
    if (!pConfig) {
        TELVARO_LOG_ERROR(m_logger, "Could not configure AudioFileDataGenerator : configuration provided is not a "
                                    "AudioFileDataGenerator::Config");
        return false;
    }
    // Every pattern needs the feature computer: a record without one is
    // refused here rather than failing at the first window.
    if (pConfig->m_pFeatureComputer.isNull()) {
        TELVARO_LOG_ERROR(m_logger, "Could not configure AudioFileDataGenerator : configuration provided has no "
                                    "feature computer");
        return false;
    }
    // Each class costs a match per annotation type of every file and a
    // component of every target.
    if (pConfig->m_vClasses.size() > cMAX_CLASSES) {
        TELVARO_LOG_ERROR(m_logger, "Could not configure AudioFileDataGenerator : " << pConfig->m_vClasses.size()
                                        << " classes, at most " << cMAX_CLASSES);
        return false;
    }
    // The windowing comes from data files: the reader would allocate a
    // chunk of as many samples as a window holds, and the product of rate
    // and duration must not wrap.
    const Audio::LinearAudioWindower::Config& audio = pConfig->m_audioConfig;
    // A maximum audio time of zero passes here; setCurrentFilename reads it as no limit. NaN and
    // infinity are refused.
    if (audio.m_uiSampleRate < 1 || audio.m_uiSampleRate > cMAX_SAMPLE_RATE || audio.m_uiWindowSizeMs < 1 ||
        audio.m_uiWindowSizeMs > cMAX_WINDOW_MS || !std::isfinite(pConfig->m_dMaxAudioTime)) {
        TELVARO_LOG_ERROR(m_logger, "Could not configure AudioFileDataGenerator : sample rate "
                                        << audio.m_uiSampleRate << " Hz (1 to " << cMAX_SAMPLE_RATE << "), window "
                                        << audio.m_uiWindowSizeMs << " ms (1 to " << cMAX_WINDOW_MS
                                        << ") and maximum audio time " << pConfig->m_dMaxAudioTime
                                        << " s (finite) are not all usable");
        return false;
    }
    m_config = *pConfig;
    m_pFeatureComputer = m_config.m_pFeatureComputer;
    // Cleared before the reader is configured, so if the reader refuses, setCurrentFilename
    // refuses too.
    m_bConfigured = false;
    if (!WindowedAudioFileReader::configure(m_config.m_audioConfig)) {
        TELVARO_LOG_ERROR(m_logger, "Error configuring AudioFileReader");
        return false;
    }
    m_bConfigured = true;
    return true;
}

bool AudioFileDataGenerator::setCurrentFilename(const char* in_szFilename) {
    TELVARO_TRACE_SCOPE(m_logger, "AudioFileDataGenerator::setCurrentFilename");
    // Cleared first, so a failure below leaves the generator with no class vectors.
    m_vEventVecPtr.clear();
    const std::string strFile = in_szFilename ? in_szFilename : "";
    if (!m_bConfigured) {
        TELVARO_LOG_ERROR(m_logger, "AudioFileDataGenerator is not configured: cannot read " << strFile);
        return false;
    }
    std::string strError;
    const int iFd = File::openRegularForReading(strFile.c_str(), strError);
    if (iFd == -1) {
        TELVARO_LOG_ERROR(m_logger, "Could not open " << strFile << " for reading: " << strError);
        return false;
    }
    {
        // Only the annotations are kept, and the audio is not read here:
        // the windows read it from the file.
        AnnotatedFile file;
        // The stdio_filebuf owns the descriptor and closes it at the end of this block.
        __gnu_cxx::stdio_filebuf<char> buffer(iFd, std::ios::in | std::ios::binary);
        std::istream in(&buffer);
        file.readAnnotationsFromWAV(in);
        // The annotations are swapped in before the stream is checked.
        m_annotatedFile.m_vAnnotations.swap(file.m_vAnnotations);
        if (in.fail() || in.bad()) {
            TELVARO_LOG_ERROR(m_logger, "failed to load annotations from WAV file "
                                            << strFile << ": " << (file.getError().empty() ? "read error" : file.getError()));
            return false;
        }
    }
    m_strFilename = strFile;
    if (!setSourceAudioFile(strFile.c_str())) {
        TELVARO_LOG_ERROR(m_logger, "Could not set source file " << strFile << " in AudioFileReader");
        return false;
    }
    m_bClassesExhaustive = true;
    // Zero means no limit on the audio time.
    m_dMaxAudioTime = m_config.m_dMaxAudioTime != 0.0 ? m_config.m_dMaxAudioTime : std::numeric_limits<double>::max();

    // The annotations grouped by type, each group in file order: a class is
    // matched against each type the file holds (not against each
    // annotation), and classes that take the same types share one vector.
    std::map<int, std::vector<std::size_t>> typeAnnotations;
    for (std::size_t i = 0; i < m_annotatedFile.m_vAnnotations.size(); ++i)
        typeAnnotations[static_cast<int>(m_annotatedFile.m_vAnnotations[i].m_eType)].push_back(i);
    // Keyed by a class's ascending list of type numbers. Every class that matches no type shares
    // one empty vector.
    typedef std::map<std::vector<int>, TimeEventVectorHandle> SharedVectors;
    SharedVectors sharedVectors;
    // Per class other than "OTHER", in order: its set of types and its name.
    std::vector<std::pair<SharedVectors::iterator, const std::string*>> vClassSets;
    // Adds two times per annotation, counted once per distinct type set.
    std::uint64_t uiTimes = 0;
    // "SF_" names that are no annotation type, met once per (class, type)
    // pair: told in one line for the file, with the count of the pairs.
    std::set<std::string> unknownNames;
    std::string strFirstUnknown, strLastUnknown;
    std::uint64_t uiUnknownPairs = 0;
    // Logs one line for the whole file, then clears the counts. It also runs before the return on
    // a bad expression.
    auto reportUnknown = [&]() {
        if (uiUnknownPairs == 0) return;
        TELVARO_LOG_ERROR(m_logger, "Unknown SF_XXX annotation: " << strFirstUnknown << " (" << unknownNames.size()
                                                                  << " unknown name(s) in " << uiUnknownPairs
                                                                  << " class and annotation type pair(s) of file "
                                                                  << strFile << ", not taken)");
        uiUnknownPairs = 0;
        unknownNames.clear();
        strLastUnknown.clear();
    };
    for (const std::string& strClass : m_config.m_vClasses) {
        if (strClass == cOTHER) {
            m_bClassesExhaustive = false;
            continue;
        }
        TELVARO_LOG_TRACE(m_logger, "Looking for event of type " << strClass << " in file " << strFile);
        std::vector<int> vTypes;
        int iLiteral = 0;
        // The literal path is taken only when the file has annotations and the class is a type's
        // printed name. Otherwise the expression path runs, and with no annotations it matches no
        // type.
        if (!typeAnnotations.empty() && namesOneType(strClass, iLiteral)) {
            // The same types as the expression would take, looked up.
            if (typeAnnotations.count(iLiteral)) {
                TELVARO_LOG_DEBUG(m_logger, AnnotatedFile::Annotation::getAnnotationTypeString(
                                                static_cast<AnnotatedFile::Annotation::AnnotationType>(iLiteral))
                                                << " matches " << strClass);
                vTypes.push_back(iLiteral);
            }
            // A numbered class also takes the file's numbered types within the tolerance, clamped
            // to [1, cSF_END - 1]. A class number of 5 with tolerance 10 scans types 1 to 15.
            if (strClass.compare(0, 3, cSF_PREFIX) == 0 && iLiteral < cSF_END) {
                const long lTolerance = static_cast<long>(m_uiFrequencyTolerance);
                const long lLast = std::min<long>(iLiteral + lTolerance, cSF_END - 1);
                for (auto it = typeAnnotations.lower_bound(static_cast<int>(std::max<long>(1, iLiteral - lTolerance)));
                     it != typeAnnotations.end() && it->first <= lLast; ++it)
                    if (it->first != iLiteral) vTypes.push_back(it->first);
                // Sorted so that the key equals the one the expression path builds in map order.
                std::sort(vTypes.begin(), vTypes.end());
            }
        } else try {
            // Compiled at the first type: a file without annotations never
            // compiles the expression.
            BoostRegex regex;
            bool bCompiled = false;
            for (const auto& type : typeAnnotations) {
                if (!bCompiled) {
                    regex.assign(strClass.c_str(), boost::regex::perl | boost::regex::icase);
                    bCompiled = true;
                }
                const std::string strType = AnnotatedFile::Annotation::getAnnotationTypeString(
                    static_cast<AnnotatedFile::Annotation::AnnotationType>(type.first));
                // regex_match must match the whole type name, ignoring case.
                bool bBelongs = BoostRegex::regex_match(strType, regex);
                if (bBelongs)
                    TELVARO_LOG_DEBUG(m_logger, strType << " matches " << strClass);
                else {
                    const std::string* pUnknown = nullptr;
                    // Used only for types the expression missed. An unparsable "SF_" name comes
                    // back through pUnknown.
                    bBelongs = withinClassTolerance(strType, strClass, pUnknown);
                    if (pUnknown) {
                        // Mostly the class itself, type after type.
                        if (unknownNames.empty()) strFirstUnknown = *pUnknown;
                        if (*pUnknown != strLastUnknown) {
                            unknownNames.insert(*pUnknown);
                            strLastUnknown = *pUnknown;
                        }
                        ++uiUnknownPairs;
                    }
                }
                if (bBelongs) vTypes.push_back(type.first);
            }
        } catch (const std::runtime_error&) {
            reportUnknown();
            TELVARO_LOG_ERROR(m_logger, "Unexpected std::runtime exception caught in "
                                        "AudioFileDataGenerator::setCurrentFilename with regex: \""
                                            << strClass << "\"");
            return false;
        }
        const auto inserted = sharedVectors.emplace(vTypes, TimeEventVectorHandle());
        if (inserted.second) {
            // Every type in vTypes is a key of typeAnnotations, so operator[] adds no entry.
            for (int iType : vTypes) uiTimes += 2 * static_cast<std::uint64_t>(typeAnnotations[iType].size());
        }
        vClassSets.emplace_back(inserted.first, &strClass);
    }
    reportUnknown();
    // Counted before any interval is stored.
    if (uiTimes > cMAX_CLASS_TIMES) {
        TELVARO_LOG_ERROR(m_logger, "The classes of file " << strFile << " hold more than " << cMAX_CLASS_TIMES
                                                           << " interval times");
        TELVARO_LOG_ERROR(m_logger, "Error found parsing " << strFile << " file");
        return false;
    }
    const std::vector<AnnotatedFile::Annotation>& vAll = m_annotatedFile.m_vAnnotations;
    for (const auto& classSet : vClassSets) {
        // The handle is null only for the first class of each type set.
        TimeEventVectorHandle& hShared = classSet.first->second;
        if (hShared.isNull()) {
            // The intervals of the class sorted once, by start then stop, so
            // that each one is appended: the overlap check does not depend on
            // the order of the annotations in the file.
            std::vector<std::size_t> vIndexes;
            for (int iType : classSet.first->first) {
                const std::vector<std::size_t>& v = typeAnnotations[iType];
                vIndexes.insert(vIndexes.end(), v.begin(), v.end());
            }
            // Ties keep file order. Once sorted, each addEvent appends, so any overlap in the file
            // is refused whatever its order.
            std::stable_sort(vIndexes.begin(), vIndexes.end(), [&vAll](std::size_t a, std::size_t b) {
                return vAll[a].m_dStartTime < vAll[b].m_dStartTime ||
                       (vAll[a].m_dStartTime == vAll[b].m_dStartTime && vAll[a].m_dStopTime < vAll[b].m_dStopTime);
            });
            TimeEventVectorHandle hEvents(new TimeEventVector(classSet.second->c_str()));
            hEvents->reserve(2 * vIndexes.size());
            for (std::size_t i : vIndexes) {
                if (!hEvents->addEvent(vAll[i])) {
                    // The vector told why on its own line; this one names
                    // the file with it.
                    TELVARO_LOG_ERROR(m_logger, "Error found parsing "
                                                    << strFile << " file: "
                                                    << (vAll[i].m_dStartTime > vAll[i].m_dStopTime
                                                            ? "an annotation for " + *classSet.second +
                                                                  " starts after it stops"
                                                            : "annotations for " + *classSet.second + " overlap"));
                    return false;
                }
            }
            hShared = hEvents;
        }
        // One handle per class other than "OTHER", in class order; target component k comes from
        // entry k.
        m_vEventVecPtr.push_back(hShared);
    }

    TELVARO_LOG_DEBUG(m_logger, "Time events for file " << strFile);
    if (m_logger.isEnabledFor(DEBUG_LOG_LEVEL)) {
        // Named by their classes; a vector shared by several classes is
        // written out once, under the first of them.
        std::size_t k = 0;
        // Keyed by vector address, so a shared vector is recognised.
        std::map<const TimeEventVector*, std::string> written;
        for (const std::string& strClass : m_config.m_vClasses) {
            if (strClass == cOTHER) continue;
            const TimeEventVector& events = *m_vEventVecPtr[k++];
            if (events.empty()) {
                TELVARO_LOG_DEBUG(m_logger, "No event of type " << strClass << " in this file");
                continue;
            }
            const auto first = written.emplace(&events, strClass);
            if (first.second)
                TELVARO_LOG_DEBUG(m_logger, "Resulting event vector for event type  "
                                                << strClass << static_cast<const OutputStreamable&>(events));
            else
                TELVARO_LOG_DEBUG(m_logger, "Resulting event vector for event type  " << strClass << " : that of "
                                                                                      << first.first->second);
        }
    }
    // One component per vector, plus "none" when the classes are not exhaustive. The classes
    // {"A","B","OTHER"} give 3.
    m_uiTargetSize = static_cast<std::uint32_t>(m_vEventVecPtr.size() + (m_bClassesExhaustive ? 0 : 1));
    m_vTarget.reserve(m_uiTargetSize);
    // The audio was checked; it is opened again when read, so that a set
    // keeping a generator per file keeps no descriptor per file.
    closeFile();
    m_bPassOver = false;
    return true;
}

// The swap releases the window buffer's memory as well as its contents.
void AudioFileDataGenerator::endPass() {
    closeFile();
    DoubleVector().swap(m_vCurrentWindow);
    m_bPassOver = true;
}

bool AudioFileDataGenerator::reopenAudio() {
    if (isOpen()) return true;
    if (WindowedAudioFileReader::setSourceAudioFile(m_strFilename.c_str())) return true;
    TELVARO_LOG_ERROR(m_logger, "Could not set source file " << m_strFilename << " in AudioFileReader");
    return false;
}

// Logs any unparsable name that withinClassTolerance reports.
bool AudioFileDataGenerator::isEventWithinClassTolerance(const std::string& in_strEvent,
                                                         const std::string& in_strClass) {
    const std::string* pUnknown = nullptr;
    const bool bWithin = withinClassTolerance(in_strEvent, in_strClass, pUnknown);
    if (pUnknown) TELVARO_LOG_ERROR(m_logger, "Unknown SF_XXX annotation: " << *pUnknown);
    return bWithin;
}

// Both names need the "SF_" prefix and must parse. The result compares type numbers: with
// tolerance 10, numbers 20 and 25 are within it. out_pUnknown points into an argument, so it is
// valid only while that string lives.
bool AudioFileDataGenerator::withinClassTolerance(const std::string& in_strEvent, const std::string& in_strClass,
                                                  const std::string*& out_pUnknown) const {
    out_pUnknown = nullptr;
    if (in_strEvent.compare(0, 3, cSF_PREFIX) != 0 || in_strClass.compare(0, 3, cSF_PREFIX) != 0) return false;
    const Fallible<AnnotatedFile::Annotation::AnnotationType> eEvent =
        AnnotatedFile::Annotation::parseAnnotationType(in_strEvent.c_str());
    if (!eEvent.isValid()) {
        out_pUnknown = &in_strEvent;
        return false;
    }
    const Fallible<AnnotatedFile::Annotation::AnnotationType> eClass =
        AnnotatedFile::Annotation::parseAnnotationType(in_strClass.c_str());
    if (!eClass.isValid()) {
        out_pUnknown = &in_strClass;
        return false;
    }
    const long lEvent = static_cast<long>(static_cast<AnnotatedFile::Annotation::AnnotationType>(eEvent));
    const long lClass = static_cast<long>(static_cast<AnnotatedFile::Annotation::AnnotationType>(eClass));
    return std::labs(lEvent - lClass) <= static_cast<long>(m_uiFrequencyTolerance);
}

void AudioFileDataGenerator::setFrequencyClassTolerance(unsigned int in_uiTolerance) {
    m_uiFrequencyTolerance = in_uiTolerance;
    TELVARO_LOG_DEBUG(m_logger, "Frequency tolerance set to : " << in_uiTolerance);
}

bool AudioFileDataGenerator::isTransitionWindowForTarget(unsigned int in_uiTargetIndex) {
    const double dTime = getCurrentAudioTime();
    // The window is taken as (time − length, time), with the length converted from milliseconds to
    // seconds.
    const double dLength = static_cast<double>(m_config.m_audioConfig.m_uiWindowSizeMs) / 1000.0;
    if (in_uiTargetIndex < m_vEventVecPtr.size())
        return m_vEventVecPtr[in_uiTargetIndex]->isTransitionWindow(dTime - dLength, dTime);
    Assertion(false, "in_uiTargetIndex < m_vEventVecPtr.size()", m_logger, __FILE__, __LINE__);
    return false;
}

// Each vector's getTarget advances its cursor to the current time. When the classes are exhaustive
// and none is active, the target is cleared and false is returned. Otherwise, with two classes and
// "OTHER" and only the first active, the target is [1,0,0].
bool AudioFileDataGenerator::generateTarget() {
    TELVARO_TRACE_SCOPE(m_logger, "AudioFileDataGenerator::generateTarget");
    double dNone = 1.0;
    const double dTime = getCurrentAudioTime();
    for (const TimeEventVectorHandle& hEvents : m_vEventVecPtr) {
        if (hEvents->getTarget(dTime)) {
            m_vTarget.push_back(1.0);
            dNone = 0.0;
        } else {
            m_vTarget.push_back(0.0);
        }
    }
    if (m_bClassesExhaustive) {
        if (dNone == 1.0) {
            m_bOutsideClasses = true;
            m_vTarget.clear();
            return false;
        }
        return true;
    }
    m_vTarget.push_back(dNone);
    return true;
}

// The percentage uses integer division, so 3 errors out of 7 prints 42%.
void AudioFileDataGenerator::logErrorSummary() {
    if (m_uiErrorCount == 0) return;
    // With no pattern that had a target there is no ratio to give.
    if (m_uiTargetPatternCount == 0)
        TELVARO_LOG_INFO(m_logger, "Number of errors on file " << m_strFilename << " : " << m_uiErrorCount << "/0"
                                                               << " (no pattern with a target)");
    else
        TELVARO_LOG_INFO(m_logger, "Number of errors on file "
                                       << m_strFilename << " : " << m_uiErrorCount << "/" << m_uiTargetPatternCount
                                       << " (" << (m_uiErrorCount * 100 / m_uiTargetPatternCount) << "%)");
}

bool AudioFileDataGenerator::generateNext() {
    TELVARO_TRACE_SCOPE(m_logger, "AudioFileDataGenerator::generateNext");
    m_vGeneratedInput.clear();
    m_vTarget.clear();
    if (m_pFeatureComputer.isNull()) {
        TELVARO_LOG_ERROR(m_logger, "AudioFileDataGenerator is not configured: no pattern");
        return false;
    }
    // A finished pass gave its descriptor back and stays finished; after
    // setCurrentFilename the audio is opened here at the first window.
    if (m_bPassOver || !reopenAudio()) return false;
    // Only a reader at its end closes the pass; a window missing for any other reason leaves the
    // pass open.
    if (!getNextWindow(m_vCurrentWindow)) {
        if (AudioFileReader::atEnd()) endPass();
        logErrorSummary();
        return false;
    }
    TELVARO_LOG_DEBUG(m_logger, "Current audio time is " << getCurrentAudioTime() << "s");
    if (!m_pFeatureComputer->setInput("audio", m_vCurrentWindow)) return false;
    if (!m_pFeatureComputer->computeFeatures(m_vGeneratedInput)) {
        Assertion(false, "m_pFeatureComputer->computeFeatures(m_vGeneratedInput)", m_logger, __FILE__, __LINE__);
        return false;
    }
    // The limit is checked after the features are computed, so the window that crosses it still
    // went through the computer.
    if (getCurrentAudioTime() > m_dMaxAudioTime) {
        TELVARO_LOG_DEBUG(m_logger, "Stop reading file because maximum audio time to generate was reached");
        endPass();
        logErrorSummary();
        return false;
    }
    // Cleared before the target is built, so the flag describes only this window.
    m_bOutsideClasses = false;
    if (!generateTarget()) {
        Assertion(false, "generateTarget()", m_logger, __FILE__, __LINE__);
        return false;
    }
    ++m_uiPatternCount;
    if (!m_vTarget.empty()) ++m_uiTargetPatternCount;
    if (m_vTarget.size() == m_uiTargetSize || m_vTarget.empty()) return true;
    Assertion(false, "m_vTarget.size() == m_uiTargetSize || m_vTarget.empty()", m_logger, __FILE__, __LINE__);
    return false;
}

bool AudioFileDataGenerator::getInput(DoubleVector& out_vInput) {
    TELVARO_LOG_DEBUG(m_logger, m_vGeneratedInput);
    if (m_vGeneratedInput.empty()) return false;
    out_vInput = m_vGeneratedInput;
    return true;
}

bool AudioFileDataGenerator::getTarget(DoubleVector& out_vTarget) {
    if (m_bOutsideClasses)
        TELVARO_LOG_ERROR(m_logger, "Classes are not exhaustive in file " << m_strFilename << ". Point at time "
                                                                           << getCurrentAudioTime()
                                                                           << " does not belong to any class");
    if (m_vTarget.empty()) {
        TELVARO_LOG_DEBUG(m_logger, "No target value to learn at this point in time");
        return false;
    }
    TELVARO_LOG_DEBUG(m_logger, m_vTarget);
    out_vTarget = m_vTarget;
    return true;
}

std::ostream& AudioFileDataGenerator::dumpStatus(std::ostream& os) {
    TELVARO_TRACE_SCOPE(m_logger, "AudioFileDataGenerator::dumpStatus");
    // Each call counts one error, so the error count equals the number of dumps.
    ++m_uiErrorCount;
    os << "Pattern " << m_uiPatternCount << ", Audio time: " << getCurrentAudioTime() << "s";
    if (m_logger.isEnabledFor(DEBUG_LOG_LEVEL))
        os << "\n"
           << "Input: " << m_vGeneratedInput << "\n"
           << "Target: " << m_vTarget;
    return os;
}

// The counters, the computer, every event cursor and the optional entity are reset before the
// audio is reopened and rewound.
bool AudioFileDataGenerator::gotoStart() {
    TELVARO_TRACE_SCOPE(m_logger, "AudioFileDataGenerator::gotoStart");
    m_uiPatternCount = 0;
    m_uiTargetPatternCount = 0;
    m_uiErrorCount = 0;
    TELVARO_LOG_DEBUG(m_logger, "Current filename: " << m_strFilename);
    if (m_pFeatureComputer.isNull()) {
        TELVARO_LOG_ERROR(m_logger, "AudioFileDataGenerator is not configured: cannot go to the start of "
                                        << m_strFilename);
        return false;
    }
    if (!m_pFeatureComputer->reset()) {
        Assertion(false, "m_pFeatureComputer->reset()", m_logger, __FILE__, __LINE__);
        return false;
    }
    for (const TimeEventVectorHandle& hEvents : m_vEventVecPtr) hEvents->reset();
    if (!(m_pEntityToReset.isNull() || m_pEntityToReset->reset())) {
        Assertion(false, "m_pEntityToReset.isNull() || m_pEntityToReset->reset()", m_logger, __FILE__, __LINE__);
        return false;
    }
    m_bPassOver = false;
    if (!reopenAudio()) return false;
    return WindowedAudioFileReader::gotoStart();
}

bool AudioFileDataGenerator::gotoAudioTime(double in_dSeconds) {
    TELVARO_TRACE_SCOPE(m_logger, "AudioFileDataGenerator::gotoAudioTime");
    if (m_pFeatureComputer.isNull()) {
        TELVARO_LOG_ERROR(m_logger, "AudioFileDataGenerator is not configured: cannot seek");
        return false;
    }
    m_bPassOver = false;
    // The computer is reset even when the seek fails; true only if both succeed.
    const bool bSought = reopenAudio() && WindowedAudioFileReader::gotoAudioTime(in_dSeconds);
    const bool bReset = m_pFeatureComputer->reset();
    return bSought && bReset;
}

bool AudioFileDataGenerator::atEnd() const {
    // Past the maximum time counts as the end even while audio remains.
    return getCurrentAudioTime() > m_dMaxAudioTime || AudioFileReader::atEnd();
}

bool AudioFileDataGenerator::setEntityToReset(ResettableHandle in_hEntity) {
    TELVARO_TRACE_SCOPE(m_logger, "AudioFileDataGenerator::setEntityToReset");
    m_pEntityToReset = in_hEntity;
    return true;
}

template <class Archive>
void AudioFileDataGenerator::serialize(Archive& ar, const unsigned int) {
    // Only the base DataGeneratorWithConfig is serialised, under its own element name.
    ar& boost::serialization::make_nvp(cNAME_BASE, boost::serialization::base_object<DataGeneratorWithConfig>(*this));
}

// Instantiated for the polymorphic archives only, which is what the export below relies on.
template void AudioFileDataGenerator::Config::save(boost::archive::polymorphic_oarchive&, const unsigned int) const;
template void AudioFileDataGenerator::Config::load(boost::archive::polymorphic_iarchive&, const unsigned int);
template void AudioFileDataGenerator::serialize(boost::archive::polymorphic_iarchive&, const unsigned int);
template void AudioFileDataGenerator::serialize(boost::archive::polymorphic_oarchive&, const unsigned int);

namespace {
// Registers each derived-to-base relation at static initialisation, so the archives can cast
// between the generator or its Config and their bases.
struct RegisterBases {
    RegisterBases() {
        boost::serialization::void_cast_register<AudioFileDataGenerator::Config, DataGeneratorWithConfig::Config>();
        boost::serialization::void_cast_register<AudioFileDataGenerator, DataGeneratorWithConfig>();
        boost::serialization::void_cast_register<AudioFileDataGenerator, DataGenerator>();
    }
} s_registerBases;
} // namespace

} // namespace MachineLearning
} // namespace Telvaro

// Makes both types loadable and savable through pointers to their bases in the polymorphic
// archives.
BOOST_CLASS_EXPORT_IMPLEMENT(Telvaro::MachineLearning::AudioFileDataGenerator::Config)
BOOST_CLASS_EXPORT_IMPLEMENT(Telvaro::MachineLearning::AudioFileDataGenerator)
