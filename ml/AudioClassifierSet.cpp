// The audio classifier set and the reading of its windower configuration.
#include <telvaro/AudioClassifierSet.h>

#include "MLArchive.h"

#include <telvaro/Assertion.h>
#include <telvaro/Logger.h>
#include <telvaro/MathArchiveElements.h>
#include <telvaro/VfsStream.h>

#include <boost/archive/polymorphic_iarchive.hpp>
#include <boost/serialization/level.hpp>
#include <boost/serialization/nvp.hpp>
#include <boost/serialization/tracking.hpp>

#include <algorithm>
#include <cctype>
#include <sstream>

// File-scope logger; the constructor hands it to ObjectWithLogger, so every message of the set
// goes through it.
TELVARO_FILE_SCOPE_CACHED_LOGGER("voxmantle.math.xpr.AudioClassifierSet")

namespace {

using Telvaro::MachineLearning::Archive::Name;
// Each element name sits in a Name buffer of cNAME_BUFFER bytes, so the archive's end-tag check
// reads inside it. The same names make up the only tags checkTags lets through.
const Name cNAME_CONFIG = "LinearAudioWindowerConfig";
const Name cNAME_RATE = "m_uiSampleRate";
const Name cNAME_SIZE = "m_uiWindowSizeMs";
const Name cNAME_OVERLAP = "m_uiWindowOverlapMs";
const Name cNAME_DC = "m_bSuppressDCOffset";

// The windower record read under names the archive may compare safely
// (see MLArchive.h); the fields as the windower stores them.
struct ConfigRecord {
    // A reference, so reading the record writes straight into the caller's Config.
    // readWindowerConfig binds it to a local Config that outlives the record.
    Telvaro::Audio::LinearAudioWindower::Config& m_config;
    template <class Archive>
    void serialize(Archive& ar, const unsigned int) {
        // The fields are read in this order, so a document must list its four elements the same
        // way.
        ar& boost::serialization::make_nvp(cNAME_RATE, m_config.m_uiSampleRate);
        ar& boost::serialization::make_nvp(cNAME_SIZE, m_config.m_uiWindowSizeMs);
        ar& boost::serialization::make_nvp(cNAME_OVERLAP, m_config.m_uiWindowOverlapMs);
        ar& boost::serialization::make_nvp(cNAME_DC, m_config.m_bSuppressDCOffset);
    }
};

// The most a configuration document may hold.
const std::size_t cMAX_DOCUMENT_BYTES = 64 * 1024;
// Telephony audio: a window of at most 10 s at a rate of at most 192 kHz.
// (Names of their own: inside the set's members the windower's wider
// bounds, of a base class, would hide these.)
const std::uint64_t cMAX_SET_SAMPLE_RATE = 192000;
// Checked in readWindowerConfig. For example, 8000 Hz with a 20 ms window passes, while 0 Hz or a
// 20000 ms window is refused.
const std::uint64_t cMAX_SET_WINDOW_MS = 10000;

// Refuses any element other than the root tag, the record and its four fields before the archive
// parses anything. On false, out_strError holds the reason given by checkArchiveElements.
bool checkTags(const std::string& in_strXml, std::string& out_strError) {
    static const char* const cALLOWED[] = {"boost_serialization", cNAME_CONFIG, cNAME_RATE, cNAME_SIZE, cNAME_OVERLAP,
                                           cNAME_DC};
    return Telvaro::Math::checkArchiveElements(in_strXml, cALLOWED, out_strError);
}

} // namespace

// The record is read as a plain object, with no class information in the document, and it is never
// tracked, so the archive reads no object number for it.
BOOST_CLASS_IMPLEMENTATION(ConfigRecord, boost::serialization::object_serializable)
BOOST_CLASS_TRACKING(ConfigRecord, boost::serialization::track_never)

namespace Telvaro {

// Path on the VirtualFileSystem handed to configure.
const char* const AudioClassifierSet::cCONFIG_FILE = "dsp/LinearAudioWindowerConfig.xml";

// m_bConfigured starts false, so pushLinearAudio refuses audio until a configure succeeds.
AudioClassifierSet::AudioClassifierSet()
    : ObjectWithLogger<CachedLLLogger>(*fileScopeLogger()), m_bConfigured(false) {
    TELVARO_TRACE_SCOPE(getLogger(), "AudioClassifierSet ctor");
}

// Copies every base, both sample buffers and the configured flag; clone builds on this copy.
AudioClassifierSet::AudioClassifierSet(const AudioClassifierSet& in_other)
    : Object(), ObjectWithStart(), ObjectWithStop(), ObjectWithStartAndStop(), Resettable(), Cloneable(),
      MachineLearning::ClassifierSet<MachineLearning::XprClassifier>(), Audio::LinearAudioSink(),
      Audio::TimeSource(), MachineLearning::AudioSinkClassifierSet(), ObjectWithLogger<CachedLLLogger>(in_other),
      Audio::LinearAudioWindower(in_other), MachineLearning::XprClassifierSet(in_other), m_vWindow(in_other.m_vWindow),
      m_vPiece(in_other.m_vPiece), m_bConfigured(in_other.m_bConfigured) {}

AudioClassifierSet::~AudioClassifierSet() { TELVARO_TRACE_SCOPE(getLogger(), "AudioClassifierSet dtor"); }

// The caller owns the returned copy.
Cloneable* AudioClassifierSet::clone() const { return new AudioClassifierSet(*this); }

// Reads, checks and deserialises into a local Config and writes out_config only after every step
// passes, so out_config is untouched on any failure.
bool AudioClassifierSet::readWindowerConfig(std::istream& in, Audio::LinearAudioWindower::Config& out_config,
                                            std::string& out_strError) {
    std::string strXml;
    char buffer[4096];
    // A short last block makes read fail but leaves gcount above zero, so that block is still
    // appended. A 5000-byte stream is read as 4096 bytes, then 904 bytes, then stops at eof.
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        strXml.append(buffer, static_cast<std::size_t>(in.gcount()));
        // The size is checked after each block, so at most cMAX_DOCUMENT_BYTES plus one block is
        // held. A 65537-byte document is refused.
        if (strXml.size() > cMAX_DOCUMENT_BYTES) {
            out_strError = "document too large";
            return false;
        }
        if (in.eof()) break;
    }
    // The tags are checked on the raw text before any archive is built from it.
    if (!checkTags(strXml, out_strError)) return false;
    Audio::LinearAudioWindower::Config config;
    try {
        std::istringstream doc(strXml);
        // Built on the checked copy in memory, not on the caller's stream. Its failed checks throw
        // boost::archive::archive_exception, which the catch below turns into the returned reason.
        MachineLearning::Archive::PolymorphicXmlIArchiveNoWindup archive(doc);
        boost::archive::polymorphic_iarchive& ia = archive;
        ConfigRecord record{config};
        ia >> boost::serialization::make_nvp(cNAME_CONFIG, record);
    } catch (const std::exception& e) {
        out_strError = e.what();
        return false;
    }
    // Only the rate and the window size are bounded here. A rate of 8000 with a 0 ms window gives
    // "sample rate 8000 Hz or window 0 ms out of range (1..192000 Hz, 1..10000 ms)".
    if (config.m_uiSampleRate == 0 || config.m_uiSampleRate > cMAX_SET_SAMPLE_RATE || config.m_uiWindowSizeMs == 0 ||
        config.m_uiWindowSizeMs > cMAX_SET_WINDOW_MS) {
        std::ostringstream oss;
        oss << "sample rate " << config.m_uiSampleRate << " Hz or window " << config.m_uiWindowSizeMs
            << " ms out of range (1.." << cMAX_SET_SAMPLE_RATE << " Hz, 1.." << cMAX_SET_WINDOW_MS << " ms)";
        out_strError = oss.str();
        return false;
    }
    out_config = config;
    return true;
}

// The steps run in order: open the file, read the windower Config, configure the windower,
// configure the classifier set, then set the variable name. The first failure returns false, and
// steps already done keep their new settings.
bool AudioClassifierSet::configure(const ROConfiguration& in_config, const TSHandle<VirtualFileSystem>& in_hFileSystem) {
    // The cached level is refreshed before the trace scope, so this call already logs at the
    // current level.
    getLogger().refreshCachedLogLevel();
    TELVARO_TRACE_SCOPE(getLogger(), "AudioClassifierSet::configure");
    // A null handle is reported with the same message as a file that fails to open.
    if (in_hFileSystem.isNull()) {
        TELVARO_LOG_ERROR(getLogger(), "Could not open file " << cCONFIG_FILE << " on VirtualFileSystem");
        return false;
    }
    vfsistream in(in_hFileSystem, cCONFIG_FILE);
    if (!in) {
        TELVARO_LOG_ERROR(getLogger(), "Could not open file " << cCONFIG_FILE << " on VirtualFileSystem");
        return false;
    }
    Audio::LinearAudioWindower::Config config;
    std::string strError;
    if (!readWindowerConfig(in, config, strError)) {
        TELVARO_LOG_ERROR(getLogger(), "failed to deserialize LinearAudioWindowerConfig: from file " << cCONFIG_FILE << ": "
                                                                                                     << strError);
        return false;
    }
    if (!Audio::LinearAudioWindower::configure(config)) return false;
    if (!MachineLearning::XprClassifierSet::configure(in_config, in_hFileSystem)) return false;
    if (!setVariableName("audio")) return false;
    // Only the first successful configure resets the windower; later calls to configure do not
    // reset it.
    if (!m_bConfigured) {
        // The first configuration starts the windower as if just reset.
        Audio::LinearAudioWindower::reset();
        m_bConfigured = true;
    }
    return true;
}

bool AudioClassifierSet::pushLinearAudio(const double* in_pBegin, const double* in_pEnd) {
    TELVARO_TRACE_SCOPE(getLogger(), "AudioClassifierSet::pushLinearAudio");
    if (!m_bConfigured) return false;
    bool bResult = true;
    unsigned int uiWindows = 0;
    // Drains every window the windower has ready. A failed classify marks the result false but
    // does not stop the loop, so later windows are still classified.
    auto classifyWindows = [&]() {
        while (popWindow(m_vWindow)) {
            if (!MachineLearning::XprClassifierSet::classify(m_vWindow)) bResult = false;
            ++uiWindows;
        }
    };
    // With no push readers, the whole block goes to the windower at once and the ready windows are
    // classified afterwards.
    if (!hasPushReaders()) {
        if (!Audio::LinearAudioWindower::pushLinearAudio(in_pBegin, in_pEnd)) return false;
        classifyWindows();
    } else {
        // The classifiers that read every push get the samples in pieces of
        // at most a window, each piece before the windows it completes.
        const std::size_t uiPiece = std::max<std::size_t>(1, getWindowLength());
        // A null begin pointer pushes nothing and classifies nothing.
        for (const double* p = in_pBegin; in_pBegin && p < in_pEnd;) {
            const double* const pLast = p + std::min<std::size_t>(uiPiece, static_cast<std::size_t>(in_pEnd - p));
            if (!Audio::LinearAudioWindower::pushLinearAudio(p, pLast)) return false;
            // m_vPiece is reused across pieces and holds a copy of the current piece only.
            m_vPiece.assign(p, pLast);
            if (!MachineLearning::XprClassifierSet::classifyPush(m_vPiece)) bResult = false;
            classifyWindows();
            p = pLast;
        }
    }
    // uiWindows counts the windows of the whole call, across every piece.
    if (uiWindows == 0)
        TELVARO_LOG_DEBUG(getLogger(), "AudioClassifierSet::pushLinearAudio" << " : "
                                                                         << "Not enough audio to generate a new window");
    // Several windows from one call are logged as an error, but the result does not change.
    if (uiWindows > 1)
        TELVARO_LOG_ERROR(getLogger(), "Call to pushLinearAudio() has cause multiple calls  to classify(). Check this is "
                                       "really what you want.");
    return bResult;
}

// The windower is reset first; if it fails, the assertion fires and the classifiers are not reset.
bool AudioClassifierSet::reset() {
    TELVARO_TRACE_SCOPE(getLogger(), "AudioClassifierSet::reset");
    if (!Audio::LinearAudioWindower::reset()) {
        Assertion(false, "LinearAudioWindower::reset()", getLogger(), __FILE__, __LINE__);
        return false;
    }
    return MachineLearning::XprClassifierSet::reset();
}

} // namespace Telvaro
