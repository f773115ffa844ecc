// Comfort noise: one precomputed buffer of white noise at one whole level in
// dBoV (-127..0), and the iterator that hands out consecutive chunks of it.
//
// Every buffer of a session manager is a scaled copy of one common Gaussian
// sequence, so an index means the same point of the noise at every level:
// an iterator moved to another level's buffer goes on where it was.
#ifndef TELVARO_MEDIA_CNGBUFFER_H
#define TELVARO_MEDIA_CNGBUFFER_H

#include <telvaro/CachedLLLogger.h>
#include <telvaro/DoubleVector.h>
#include <telvaro/LimitedObjPtr.h>
#include <telvaro/MemAllocator.h>
#include <telvaro/ObjectWithLogger.h>

#include <cstdint>

namespace Telvaro {
namespace Media {

class CngBuffer : public ObjectWithLogger<CachedLLLogger> {
public:
    // The largest magnitude of a sample: the 16-bit reference amplitude.
    static const double cMAX_AMPLITUDE;

    class const_iterator {
    public:
        const_iterator();
        ~const_iterator();
        const_iterator(const const_iterator& in_other) = default;
        const_iterator& operator=(const const_iterator& in_other) = default;

        // Reads from in_pBuffer from now on, at the same index; false for null.
        bool setBuffer(const LimitedObjPtr<const CngBuffer>& in_pBuffer);
        // The next in_uiAudioSize samples, valid while the buffer lives;
        // null without a buffer or for a chunk longer than the buffer.  A
        // chunk that would reach the end of the buffer is served from 0.
        const double* pullAudio(unsigned long in_uiAudioSize);

        const LimitedObjPtr<const CngBuffer>& getBuffer() const { return m_pBuffer; }
        std::uint64_t getNextAudioChunk() const { return m_uiNextAudioChunk; }

    private:
        CachedLLLogger m_logger;
        LimitedObjPtr<const CngBuffer> m_pBuffer;
        std::uint64_t m_uiNextAudioChunk;
    };

    CngBuffer();
    ~CngBuffer() override;

    // Scales in_noise to the energy of the level, clips at +-32667 and keeps
    // the whole parts (toward zero); false for a level above 0 or empty noise.
    bool configure(int in_iNoiseLevelIndBoV, const Math::DoubleVector& in_noise);
    const_iterator begin() const;

    int getNoiseLevelIndBoV() const { return m_iNoiseLevelIndBoV; }
    const Math::DoubleVector& getSamples() const { return m_vecNoise; }

    // out gets in_uiSequenceLength Gaussian values (mean 0, variance 1), the
    // same every time; false when out is not empty or the length is 0.
    static bool generateWhiteNoiseRandomSequence(Math::DoubleVector& out_vecRandomSequence,
                                                 unsigned long in_uiSequenceLength);

    TELVARO_CLASS_MEM_ALLOCATOR("CngBuffer")

private:
    CngBuffer(const CngBuffer&) = delete;
    CngBuffer& operator=(const CngBuffer&) = delete;

    int m_iNoiseLevelIndBoV;
    Math::DoubleVector m_vecNoise;
};

} // namespace Media
} // namespace Telvaro

#endif
