// Linear audio windower.
#include <telvaro/audio/LinearAudioWindower.h>

#include <telvaro/Assertion.h>
#include <telvaro/Logger.h>
#include <telvaro/MathSignalFeatureFactory.h>

#include <boost/archive/polymorphic_iarchive.hpp>
#include <boost/archive/polymorphic_oarchive.hpp>
#include <boost/serialization/nvp.hpp>

#include <algorithm>

// Cuts a stream of linear samples into overlapping windows of fixed length. configure turns a
// sample rate and window and overlap lengths in milliseconds into sample counts, refusing settings
// that are too large or too costly. pushLinearAudio appends samples to a buffer read from a moving
// head, and popWindow copies one window from the head, optionally subtracts a running DC estimate,
// then advances the head by the hop. The current time follows the end of the latest window handed
// out, and reset clears samples, time and the DC estimate; the configuration is serialized with
// Boost under fixed element names.
TELVARO_FILE_SCOPE_CACHED_LOGGER("voxmantle.audio.LinearAudioWindower")

namespace Telvaro {
namespace Audio {

namespace {
// Boost 1.74's XML end-tag check reads the expected name at the index given
// by the length of the tag found in the document: each name sits in a
// buffer longer than any tag the data-generator loader lets through.
const char cNAME_SAMPLE_RATE[64] = "m_uiSampleRate";
const char cNAME_WINDOW_SIZE[64] = "m_uiWindowSizeMs";
const char cNAME_WINDOW_OVERLAP[64] = "m_uiWindowOverlapMs";
const char cNAME_SUPPRESS_DC[64] = "m_bSuppressDCOffset";
} // namespace

// Out-of-class definitions give the in-class constants storage, which is needed whenever one is
// bound to a reference.
const std::uint64_t LinearAudioWindower::cMAX_SAMPLE_RATE;
const std::uint64_t LinearAudioWindower::cMAX_WINDOW_MS;
const std::uint64_t LinearAudioWindower::cMAX_SAMPLES_ANALYSED_PER_SECOND;

template <class Archive>
void LinearAudioWindower::Config::serialize(Archive& ar, const unsigned int) {
    ar & boost::serialization::make_nvp(cNAME_SAMPLE_RATE, m_uiSampleRate);
    ar & boost::serialization::make_nvp(cNAME_WINDOW_SIZE, m_uiWindowSizeMs);
    ar & boost::serialization::make_nvp(cNAME_WINDOW_OVERLAP, m_uiWindowOverlapMs);
    ar & boost::serialization::make_nvp(cNAME_SUPPRESS_DC, m_bSuppressDCOffset);
}
// Explicit instantiations for the two polymorphic archive types, so callers elsewhere can link
// against serialize.
template void LinearAudioWindower::Config::serialize(boost::archive::polymorphic_oarchive&, const unsigned int);
template void LinearAudioWindower::Config::serialize(boost::archive::polymorphic_iarchive&, const unsigned int);

std::uint64_t LinearAudioWindower::Config::getWindowLength() const {
    // Whole samples rounded down: 8000 Hz and 25 ms give 200; 10 Hz and 50 ms give 0, raised to 1
    // so a window is never empty.
    const std::uint64_t uiLength = m_uiSampleRate * m_uiWindowSizeMs / 1000;
    return uiLength == 0 ? 1 : uiLength;
}

// The running mean, over the windows since the last reset, of each window's
// mean; kept only when it is a feature with memory.
Math::SignalFeatureWithMemory* LinearAudioWindower::newDCOffsetFeature() {
    // Returns null when the factory's feature has no memory; with null, DC suppression in
    // popWindow and reset both fail.
    Math::MathSignalFeatureFactory factory;
    Math::SignalFeature* pFeature = factory.getNewFeature("TemporalMean_Mean_Amplitude");
    Math::SignalFeatureWithMemory* pWithMemory = dynamic_cast<Math::SignalFeatureWithMemory*>(pFeature);
    if (pWithMemory == nullptr) delete pFeature;
    return pWithMemory;
}

LinearAudioWindower::LinearAudioWindower()
    : ObjectWithLogger<CachedLLLogger>(*fileScopeLogger()), m_config(), m_uiWindowLength(1), m_uiOverlapLength(0),
      m_dTimeStep(0.0), m_pFeatureDCOffset(newDCOffsetFeature()), m_uiHead(0), m_dCurrentTime(0.0),
      m_bFirstWindow(true) {
    // The default configuration's result is not checked; if it were refused, the initial window
    // length 1 and overlap 0 would stay.
    configure(Config());
    reset();
}

// The copy takes only the samples not yet windowed, re-based at head 0, and gets a fresh DC
// feature, so its running mean starts over.
LinearAudioWindower::LinearAudioWindower(const LinearAudioWindower& in_other)
    : Object(), LinearAudioSink(), Audio::TimeSource(), Resettable(),
      ObjectWithLogger<CachedLLLogger>(in_other), m_config(in_other.m_config),
      m_uiWindowLength(in_other.m_uiWindowLength), m_uiOverlapLength(in_other.m_uiOverlapLength),
      m_dTimeStep(in_other.m_dTimeStep), m_pFeatureDCOffset(newDCOffsetFeature()),
      m_buffer(in_other.m_buffer.begin() + static_cast<std::ptrdiff_t>(in_other.m_uiHead), in_other.m_buffer.end()),
      m_uiHead(0), m_vScratch(in_other.m_vScratch), m_dCurrentTime(in_other.m_dCurrentTime),
      m_bFirstWindow(in_other.m_bFirstWindow) {}

LinearAudioWindower::~LinearAudioWindower() {}

bool LinearAudioWindower::configure(const Config& in_config) {
    getLogger().refreshCachedLogLevel();
    TELVARO_TRACE_SCOPE(getLogger(), "LinearAudioWindower::configure");
    // The configuration comes from data files.  Rate and window are bounded
    // before any product is taken (so none wraps); every sample is copied
    // into window / hop windows, so a hop far shorter than its window costs
    // without bound: the samples analysed per second of audio are bounded.
    if (in_config.m_uiSampleRate > cMAX_SAMPLE_RATE || in_config.m_uiWindowSizeMs > cMAX_WINDOW_MS ||
        in_config.m_uiWindowOverlapMs > cMAX_WINDOW_MS) {
        TELVARO_LOG_ERROR(getLogger(), "Windowing refused: sample rate " << in_config.m_uiSampleRate << " Hz (at most "
                                           << cMAX_SAMPLE_RATE << "), window " << in_config.m_uiWindowSizeMs
                                           << " ms and overlap " << in_config.m_uiWindowOverlapMs << " ms (at most "
                                           << cMAX_WINDOW_MS << ")");
        return false;
    }
    const std::uint64_t uiWindow = in_config.getWindowLength();
    const std::uint64_t uiOverlap = in_config.m_uiSampleRate * in_config.m_uiWindowOverlapMs / 1000;
    // An overlap as long as the window would give a hop of zero and never advance; it is refused
    // without a log line.
    if (uiOverlap >= uiWindow) return false;
    // At most 384,000 × 3,840,000 and 38,400,000 × 3,840,000: no product wraps.
    const std::uint64_t uiHop = uiWindow - uiOverlap;
    // Example: 16000 Hz with a 25 ms window and 10 ms overlap gives 400 samples, 160 overlap and a
    // hop of 240, so 16000 × 400 / 240 ≈ 26,667 samples are analysed per second of audio.
    if (in_config.m_uiSampleRate * uiWindow > cMAX_SAMPLES_ANALYSED_PER_SECOND * uiHop) {
        TELVARO_LOG_ERROR(getLogger(), "Windowing refused: a hop of "
                                           << uiHop << " samples for a window of " << uiWindow << " samples at "
                                           << in_config.m_uiSampleRate << " Hz analyses "
                                           << in_config.m_uiSampleRate * uiWindow / uiHop
                                           << " samples per second of audio (at most "
                                           << cMAX_SAMPLES_ANALYSED_PER_SECOND << ")");
        return false;
    }
    // A refusal changes nothing; on success the buffered samples are kept and are cut with the new
    // lengths from now on.
    m_config = in_config;
    m_uiWindowLength = static_cast<std::size_t>(uiWindow);
    m_uiOverlapLength = static_cast<std::size_t>(uiOverlap);
    // Taken from the milliseconds, not the truncated sample counts, so it can differ from the hop:
    // at 11025 Hz, 25 ms and 10 ms give a hop of 275 - 110 = 165 samples, about 0.014966 s,
    // against a step of 0.015 s.
    m_dTimeStep = (static_cast<double>(in_config.m_uiWindowSizeMs) - static_cast<double>(in_config.m_uiWindowOverlapMs)) /
                  1000.0;
    return true;
}

bool LinearAudioWindower::pushLinearAudio(const double* in_pFirst, const double* in_pLast) {
    TELVARO_TRACE_SCOPE(getLogger(), "LinearAudioWindower::pushLinearAudio");
    // A null or empty range is accepted and ignored.
    if (in_pFirst == nullptr || in_pLast <= in_pFirst) return true;
    // Consumed samples are erased only once the head reaches half the buffer, so erasing is not
    // paid on every push: head 600 in 1000 samples drops the first 600.
    if (m_uiHead > 0 && m_uiHead >= m_buffer.size() / 2) {
        m_buffer.erase(m_buffer.begin(), m_buffer.begin() + static_cast<std::ptrdiff_t>(m_uiHead));
        m_uiHead = 0;
    }
    m_buffer.insert(m_buffer.end(), in_pFirst, in_pLast);
    return true;
}

bool LinearAudioWindower::popWindow(Math::DoubleVector& out) {
    TELVARO_TRACE_SCOPE(getLogger(), "LinearAudioWindower::popWindow");
    out.clear();
    // With fewer buffered samples than a window there is no window, and out stays empty.
    if (getNbBufferedSamples() < m_uiWindowLength) return false;
    const double* pFirst = m_buffer.data() + m_uiHead;
    out.insert(out.end(), pFirst, pFirst + m_uiWindowLength);
    if (m_config.m_bSuppressDCOffset) {
        if (m_pFeatureDCOffset.isNull()) {
            TELVARO_ASSERT_LOG(!m_pFeatureDCOffset.isNull(), getLogger());
            return false;
        }
        m_vScratch.clear();
        // The feature sees this window before its offset is read, so the estimate includes it. A
        // failure here returns before the head moves, so the same samples are offered on the next
        // call.
        if (!m_pFeatureDCOffset->compute(out, m_vScratch)) return false;
        if (m_vScratch.size() != 1) {
            TELVARO_ASSERT_LOG(m_vScratch.size() == 1, getLogger());
            return false;
        }
        const double dOffset = m_vScratch[0];
        for (double& d : out) d -= dOffset;
    }
    // Advances by the hop; the overlapping samples stay buffered for the next window.
    m_uiHead += m_uiWindowLength - m_uiOverlapLength;
    if (m_uiHead == m_buffer.size()) {
        m_buffer.clear();
        m_uiHead = 0;
    }
    // Time ends at the end of the latest window: with 25 ms windows and 10 ms overlap it reads
    // 0.025, 0.040, then 0.055 s.
    if (m_bFirstWindow) {
        m_dCurrentTime += static_cast<double>(m_config.m_uiWindowSizeMs) / 1000.0;
        m_bFirstWindow = false;
    } else {
        m_dCurrentTime += m_dTimeStep;
    }
    return true;
}

void LinearAudioWindower::releaseBuffer() {
    // Frees the buffer's memory and discards samples not yet windowed; time and the DC estimate
    // are left as they are.
    std::vector<double>().swap(m_buffer);
    m_uiHead = 0;
    Math::DoubleVector().swap(m_vScratch);
}

bool LinearAudioWindower::reset() {
    getLogger().refreshCachedLogLevel();
    // Samples are cleared but their capacity is kept, unlike releaseBuffer.
    m_buffer.clear();
    m_uiHead = 0;
    m_dCurrentTime = 0.0;
    m_bFirstWindow = true;
    if (m_pFeatureDCOffset.isNull()) {
        TELVARO_ASSERT_LOG(!m_pFeatureDCOffset.isNull(), getLogger());
        return false;
    }
    // The result is the DC feature's own reset result.
    return m_pFeatureDCOffset->reset();
}

} // namespace Audio
} // namespace Telvaro

// Registers Config for export, so Boost can serialize it through a pointer to a base class.
BOOST_CLASS_EXPORT_IMPLEMENT(Telvaro::Audio::LinearAudioWindower::Config)
