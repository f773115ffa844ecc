// Cuts linear audio pushed in pieces of any length into windows of a
// configured duration that may overlap, optionally with the DC offset (the
// running mean of the window means since the last reset) removed, and keeps
// the audio time reached: the end of the last window handed out.
// One thread at a time; not locked.
#ifndef TELVARO_AUDIO_LINEARAUDIOWINDOWER_H
#define TELVARO_AUDIO_LINEARAUDIOWINDOWER_H

#include <telvaro/CachedLLLogger.h>
#include <telvaro/CountedObjPtr.h>
#include <telvaro/DoubleVector.h>
#include <telvaro/MathSignalFeature.h>
#include <telvaro/Object.h>
#include <telvaro/ObjectWithLogger.h>
#include <telvaro/audio/AudioSink.h>

#include <boost/serialization/export.hpp>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Telvaro {
namespace Audio {

class LinearAudioWindower : public virtual LinearAudioSink,
                            public virtual Audio::TimeSource,
                            public virtual Resettable,
                            public virtual ObjectWithLogger<CachedLLLogger> {
public:
    struct Config {
        Config() : m_uiSampleRate(8000), m_uiWindowSizeMs(16), m_uiWindowOverlapMs(0), m_bSuppressDCOffset(false) {}

        std::uint64_t m_uiSampleRate;
        std::uint64_t m_uiWindowSizeMs;
        std::uint64_t m_uiWindowOverlapMs;
        bool m_bSuppressDCOffset;

        // The four fields under their names; instantiated for the
        // polymorphic archives (export key "LinearAudioWindowerConfig").
        template <class Archive>
        void serialize(Archive& ar, const unsigned int in_uiVersion);

        // Samples per window: rate × duration / 1000, at least 1.
        std::uint64_t getWindowLength() const;
    };

    // The default configuration, applied, and the reset state.
    LinearAudioWindower();
    // A copy of the other's configuration, buffered samples and time; the
    // DC-offset estimate of the copy starts afresh.
    LinearAudioWindower(const LinearAudioWindower& in_other);
    LinearAudioWindower& operator=(const LinearAudioWindower&) = delete;
    ~LinearAudioWindower() override;

    // Bounds of a configuration: sample rate and window duration, and the
    // work: the samples copied into windows per second of audio (rate ×
    // window length / hop), as much as 100 windows per sample at the highest
    // rate (a 1 s window every 10 ms at any rate, a 10 s window every sample
    // at none above 1,959 Hz).
    static const std::uint64_t cMAX_SAMPLE_RATE = 384000;
    static const std::uint64_t cMAX_WINDOW_MS = 10000;
    static const std::uint64_t cMAX_SAMPLES_ANALYSED_PER_SECOND = 100 * cMAX_SAMPLE_RATE;

    // False, keeping the previous configuration, when the overlap is not
    // shorter than the window (in samples), or a bound above is passed
    // (logged at ERROR).  Leaves buffer and time alone.
    bool configure(const Config& in_config);
    const Config& getConfig() const { return m_config; }

    // Appends the samples to the buffer; always true.
    bool pushLinearAudio(const double* in_pFirst, const double* in_pLast) override;
    // The next window into out (emptied first); false, with out empty, while
    // fewer than a window of samples is buffered.
    bool popWindow(Math::DoubleVector& out);
    // Empties the buffer, time 0, forgets the DC estimate.
    bool reset() override;
    // Drops the buffered samples and gives their storage back, keeping the
    // time and the DC estimate: for a windower that waits, perhaps long, for
    // its next reset.
    void releaseBuffer();
    double getCurrentAudioTime() const override { return m_dCurrentTime; }
    // Sets the audio time reached (a reader positioned in its file).
    void setCurrentAudioTime(double in_dSeconds) { m_dCurrentTime = in_dSeconds; }

    std::size_t getWindowLength() const { return m_uiWindowLength; }
    std::size_t getOverlapLength() const { return m_uiOverlapLength; }
    double getTimeStep() const { return m_dTimeStep; }
    // Samples received and not yet dropped.
    std::size_t getNbBufferedSamples() const { return m_buffer.size() - m_uiHead; }

private:
    static Math::SignalFeatureWithMemory* newDCOffsetFeature();

    Config m_config;
    std::size_t m_uiWindowLength;
    std::size_t m_uiOverlapLength;
    double m_dTimeStep;
    CountedBuiltInPtr<Math::SignalFeatureWithMemory> m_pFeatureDCOffset;
    // The samples in [m_uiHead, end); the dropped ones before m_uiHead are
    // discarded in bulk when they make up most of the vector.
    std::vector<double> m_buffer;
    std::size_t m_uiHead;
    Math::DoubleVector m_vScratch;
    double m_dCurrentTime;
    bool m_bFirstWindow;
};

} // namespace Audio
} // namespace Telvaro

BOOST_CLASS_EXPORT_KEY2(Telvaro::Audio::LinearAudioWindower::Config, "LinearAudioWindowerConfig")

#endif
