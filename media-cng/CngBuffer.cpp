// Comfort noise buffers: one common Gaussian sequence scaled to each level,
// and the iterator that serves consecutive chunks of a buffer.
#include <telvaro/media/CngBuffer.h>

#include <telvaro/Assertion.h>
#include <telvaro/Decibel.h>
#include <telvaro/RandomGenerator.h>

#include <cmath>

// Builds comfort noise buffers and reads them in chunks. A static helper fills a vector with white
// noise. configure scales a shared sequence so its average power matches the energy of a dBoV
// level, clips each sample to plus or minus the reference amplitude, and truncates it to a whole
// value. The nested const_iterator holds only a buffer pointer and the next read index. It returns
// pointers into the buffer's samples, restarting at the beginning before the end is reached.
// Switching buffers keeps the index, which works because all buffers come from one sequence of
// equal length.
TELVARO_FILE_SCOPE_LOGGER("voxmantle.media.cng.buffer")

namespace Telvaro {
namespace Media {

// Reference amplitude of the dBoV scale, used as the clip point for the scaled samples.
const double CngBuffer::cMAX_AMPLITUDE = Math::DecibelOverloadInt16Value::getInt16RefAmplitude();

namespace {

CachedLLLogger bufferLogger() {
    CachedLLLogger logger(*fileScopeLogger());
    logger.refreshCachedLogLevel();
    return logger;
}

double toDBoV(double in_dEnergy) {
    return Math::DecibelOverloadInt16Value(Math::EnergyValue(in_dEnergy)).value();
}

} // namespace

CngBuffer::CngBuffer() : ObjectWithLogger<CachedLLLogger>(bufferLogger()), m_iNoiseLevelIndBoV(0) {
    TELVARO_TRACE_SCOPE(getLogger(), "CngBuffer ctor");
}

CngBuffer::~CngBuffer() { TELVARO_TRACE_SCOPE(getLogger(), "CngBuffer dtor"); }

// The output vector must be empty and the length non-zero. Otherwise it fails without generating
// anything.
bool CngBuffer::generateWhiteNoiseRandomSequence(Math::DoubleVector& out_vecRandomSequence,
                                                 unsigned long in_uiSequenceLength) {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "CngBuffer::generateWhiteNoiseRandomSequence");
    if (!out_vecRandomSequence.empty()) {
        Assertion(false, "out_vecRandomSequence.empty()", *fileScopeLogger(), __FILE__, __LINE__);
        return false;
    }
    if (in_uiSequenceLength == 0) {
        Assertion(false, "in_uiSequenceLength > 0", *fileScopeLogger(), __FILE__, __LINE__);
        return false;
    }
    // Each call uses a new generator.
    Math::WhiteNoiseGenerator generator;
    out_vecRandomSequence.resize(in_uiSequenceLength);
    for (unsigned long i = 0; i < in_uiSequenceLength; ++i) out_vecRandomSequence[i] = generator.getValue();
    return true;
}

bool CngBuffer::configure(int in_iNoiseLevelIndBoV, const Math::DoubleVector& in_noise) {
    TELVARO_TRACE_SCOPE(getLogger(), "CngBuffer::configure");
    if (in_iNoiseLevelIndBoV > 0) {
        Assertion(false, "in_iNoiseLevelIndBoV <= 0.0", getLogger(), __FILE__, __LINE__);
        return false;
    }
    // The check !(x > 0.0) also rejects a NaN power.
    double dNoisePower = 0.0;
    if (!in_noise.averagePower(dNoisePower) || !(dNoisePower > 0.0)) {
        // Silence cannot be scaled to a level.
        Assertion(false, "in_noise.averagePower( fAverageEnergyOfRandomSignal ) && fAverageEnergyOfRandomSignal > 0",
                  getLogger(), __FILE__, __LINE__);
        return false;
    }
    m_iNoiseLevelIndBoV = in_iNoiseLevelIndBoV;
    m_vecNoise.resize(in_noise.size());
    const double dTarget = Math::DecibelOverloadInt16Value(in_iNoiseLevelIndBoV).toEnergy().value();
    // Amplitude scale is the square root of the power ratio: a sequence with power 1 and a target
    // energy E is multiplied by sqrt(E).
    const double dScale = std::sqrt(dTarget / dNoisePower);
    for (std::size_t i = 0; i < in_noise.size(); ++i) {
        double v = dScale * in_noise[i];
        // Clipping at loud levels and truncation at quiet levels both take power away, so the
        // stored level can fall below the requested one.
        if (v > cMAX_AMPLITUDE) v = cMAX_AMPLITUDE;
        else if (v < -cMAX_AMPLITUDE) v = -cMAX_AMPLITUDE;
        // Truncation goes toward zero, for example 0.7 becomes 0 and -1.9 becomes -1.
        m_vecNoise[i] = std::trunc(v);
    }
    // The output power is measured only when debug logging is on.
    if (getLogger().isEnabledFor(DEBUG_LOG_LEVEL)) {
        double dOutPower = 0.0;
        m_vecNoise.averagePower(dOutPower);
        TELVARO_LOG_DEBUG(getLogger(), "m_iNoiseLevelIndBoV=" << m_iNoiseLevelIndBoV
                                           << "dBoV, fAverageEnergyOfRandomSignal=" << toDBoV(dNoisePower)
                                           << "dBoV, fTargetSignalEnergy=" << toDBoV(dTarget)
                                           << "dBoV, fAmplitudeScalingFactor=" << dScale
                                           << ", fWhiteNoiseEnergy=" << toDBoV(dOutPower) << "dBoV");
    }
    return true;
}

// The iterator starts at index 0, set by its default constructor.
CngBuffer::const_iterator CngBuffer::begin() const {
    const_iterator it;
    it.setBuffer(LimitedObjPtr<const CngBuffer>(this));
    return it;
}

CngBuffer::const_iterator::const_iterator() : m_logger(bufferLogger()), m_pBuffer(), m_uiNextAudioChunk(0) {
    TELVARO_TRACE_SCOPE(m_logger, "CngBuffer::const_iterator ctor");
}

CngBuffer::const_iterator::~const_iterator() { TELVARO_TRACE_SCOPE(m_logger, "CngBuffer::const_iterator dtor"); }

// A null buffer is refused, and the current buffer and index are left as they were. A valid buffer
// replaces the current one without resetting the read index.
bool CngBuffer::const_iterator::setBuffer(const LimitedObjPtr<const CngBuffer>& in_pBuffer) {
    TELVARO_TRACE_SCOPE(m_logger, "CngBuffer::const_iterator::setBuffer");
    if (in_pBuffer.isNull()) {
        Assertion(false, "!in_pBuffer.isNull()", m_logger, __FILE__, __LINE__);
        return false;
    }
    if (!m_pBuffer.isNull() && m_pBuffer != in_pBuffer) {
        TELVARO_LOG_DEBUG(m_logger, "changing noise buffer from " << m_pBuffer->getLogger().getName() << " to "
                                                                 << in_pBuffer->getLogger().getName());
    } else {
        TELVARO_LOG_DEBUG(m_logger, "using noise buffer " << in_pBuffer->getLogger().getName());
    }
    m_pBuffer = in_pBuffer;
    return true;
}

// Returns a pointer to in_uiAudioSize consecutive samples that stay inside the buffer. Failures
// return nullptr and leave the index unchanged.
const double* CngBuffer::const_iterator::pullAudio(unsigned long in_uiAudioSize) {
    if (m_pBuffer.isNull()) {
        Assertion(false, "!m_pBuffer.isNull()", m_logger, __FILE__, __LINE__);
        return nullptr;
    }
    const Math::DoubleVector& vecNoise = m_pBuffer->getSamples();
    if (vecNoise.size() < in_uiAudioSize) {
        Assertion(false, "vecNoise.size() >= in_uiAudioSize", m_logger, __FILE__, __LINE__);
        return nullptr;
    }
    if (vecNoise.size() < m_uiNextAudioChunk) {
        Assertion(false, "vecNoise.size() >= m_uiNextAudioChunk", m_logger, __FILE__, __LINE__);
        return nullptr;
    }
    // The strict comparison means a chunk that would end exactly at the buffer's end is not
    // served. With 16000 samples, index 15840 and size 160, the sum 16000 is not below 16000, so
    // the chunk comes from 0 instead.
    if (m_uiNextAudioChunk + in_uiAudioSize < vecNoise.size()) {
        const double* p = vecNoise.data() + m_uiNextAudioChunk;
        m_uiNextAudioChunk += in_uiAudioSize;
        return p;
    }
    // After a restart, the next chunk starts right after the one just returned.
    m_uiNextAudioChunk = in_uiAudioSize;
    return vecNoise.data();
}

} // namespace Media
} // namespace Telvaro
