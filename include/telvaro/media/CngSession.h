// Comfort noise sessions: one stream of noise whose level moves smoothly
// towards a target.  The alpha filter moves the level (in dB) a tenth of the
// remaining distance at each pull and switches the stream to the buffer of
// each new whole level, at the same point of the common noise.  A session is
// used by one thread at a time; sessions share only the manager's read-only
// buffers.
#ifndef TELVARO_MEDIA_CNGSESSION_H
#define TELVARO_MEDIA_CNGSESSION_H

#include <telvaro/media/CngSessionManager.h>

#include <media/Format.h>

namespace Telvaro {
namespace Media {

using ::Media::Format;

// The settings of a session: its target level in dBoV (0 or below).
class CngConfig {
public:
    explicit CngConfig(int in_iNoiseLevelIndBoV = -100) : m_iNoiseLevelIndBoV(in_iNoiseLevelIndBoV) {}
    int getNoiseLevelIndBoV() const { return m_iNoiseLevelIndBoV; }
    void setNoiseLevelIndBoV(int in_iLevel) { m_iNoiseLevelIndBoV = in_iLevel; }

private:
    int m_iNoiseLevelIndBoV;
};

class CngAlphaFilter : public ObjectWithLogger<CachedLLLogger> {
public:
    static const double cfALPHA;
    // 1 - cfALPHA as computed in double precision.
    static const double cfALPHA_COMPLEMENT;

    CngAlphaFilter(const CngSessionManager& in_manager, int in_iTargetNoiseLevelIndBoV,
                   int in_iCurrentNoiseLevelIndBoV);
    ~CngAlphaFilter() override;

    // New target (0 or below); the current level follows gradually.
    bool configure(int in_iNewNoiseLevelIndBoV);
    // One smoothing step.
    void updateNoiseLevel();
    // One smoothing step, then the next in_uiAudioSize samples; null on failure.
    const double* pullAudio(unsigned long in_uiAudioSize);

    int getCurrentNoiseLevelIndBoV() const { return m_iCurrentNoiseLevelIndBoV; }
    int getTargetNoiseLevelIndBoV() const { return m_iTargetNoiseLevelIndBoV; }
    const CngBuffer::const_iterator& getIterator() const { return m_iterator; }

    TELVARO_CLASS_MEM_ALLOCATOR("CngAlphaFilter")

private:
    CngAlphaFilter(const CngAlphaFilter&) = delete;
    CngAlphaFilter& operator=(const CngAlphaFilter&) = delete;

    const CngSessionManager& m_manager;
    int m_iCurrentNoiseLevelIndBoV;
    int m_iTargetNoiseLevelIndBoV;
    double m_dCurrentLogEnergy;
    double m_dTargetLogEnergy;
    CngBuffer::const_iterator m_iterator;
};

class CngSession : public ObjectWithLogger<CachedLLLogger> {
public:
    // Starts at -100 dBoV with the same target.
    explicit CngSession(const CngSessionManager& in_manager);
    ~CngSession() override;

    bool configure(const CngConfig& in_config);
    // in_uiAudioSize linear samples (whole numbers within +-32667); null on failure.
    const double* pullAudio(unsigned long in_uiAudioSize);
    // in_uiAudioSize G.711 bytes of the format's law into out_pAudio; false
    // when no samples could be had or the format is neither PCMU nor PCMA
    // (nothing written then).
    bool pullAudio(unsigned char* out_pAudio, unsigned long in_uiAudioSize, const Format& in_format);

    const CngAlphaFilter& getFilter() const { return *m_pFilter; }

    TELVARO_CLASS_MEM_ALLOCATOR("CngSession")

private:
    CngSession(const CngSession&) = delete;
    CngSession& operator=(const CngSession&) = delete;

    [[maybe_unused]] const CngSessionManager& m_manager;  // the session's manager; not read yet
    CngAlphaFilter* m_pFilter;
};

} // namespace Media
} // namespace Telvaro

#endif
