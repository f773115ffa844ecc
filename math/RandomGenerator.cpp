/*
 * Produces pseudo-random numbers. UniformGenerator keeps a table of N 32-bit words filled from the
 * seed by a recurrence. It regenerates the whole table whenever its read index runs past the end,
 * and scrambles each word as it is read. WhiteNoiseGenerator turns pairs of those uniforms into
 * Gaussian values. configure stores the seed and calls reset, which rebuilds the table from it, so
 * reset alone replays the same sequence from the start.
 */
#include <telvaro/RandomGenerator.h>

#include <telvaro/Logger.h>

#include <sys/time.h>

#include <cmath>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.math.Random")

namespace Telvaro {
namespace Math {

namespace {

const std::size_t N = 624;
const std::size_t M = 397;

// Only the microsecond field is used, so the seed is below 1000000, and generators made at the
// same microsecond of any second get the same sequence.
unsigned int clockSeed() {
    struct timeval tv;
    ::gettimeofday(&tv, nullptr);
    return static_cast<unsigned int>(tv.tv_usec);
}

} // namespace

UniformGenerator::UniformGenerator(unsigned int in_uiSeed) : m_uiSeed(0), m_uiIndex(N) {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "UniformGenerator::UniformGenerator");
    configure(in_uiSeed);
}

UniformGenerator::UniformGenerator() : m_uiSeed(0), m_uiIndex(N) {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "UniformGenerator::UniformGenerator");
    configure(clockSeed());
}

UniformGenerator::~UniformGenerator() {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "UniformGenerator::~UniformGenerator");
}

void UniformGenerator::configure(unsigned int in_uiSeed) {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "UniformGenerator::configure");
    m_uiSeed = in_uiSeed;
    reset();
}

void UniformGenerator::reset() {
    m_state.resize(N);
    m_state[0] = m_uiSeed;
    for (std::size_t i = 1; i < N; ++i)
        m_state[i] = static_cast<std::uint32_t>(1812433253u * (m_state[i - 1] ^ (m_state[i - 1] >> 30)) + i);
    // An index of N makes the next getUInt32Value regenerate the whole table before it reads a
    // word.
    m_uiIndex = N;
}

std::uint32_t UniformGenerator::getUInt32Value() {
    if (m_uiIndex >= N) {
        // The indices wrap modulo N, so words near the end of the table mix with words at the
        // start that this pass has already replaced.
        for (std::size_t i = 0; i < N; ++i) {
            const std::uint32_t y = (m_state[i] & 0x80000000u) | (m_state[(i + 1) % N] & 0x7fffffffu);
            m_state[i] = m_state[(i + M) % N] ^ (y >> 1) ^ ((y & 1u) ? 0x9908b0dfu : 0u);
        }
        m_uiIndex = 0;
    }
    std::uint32_t y = m_state[m_uiIndex++];
    y ^= y >> 11;
    y ^= (y << 7) & 0x9d2c5680u;
    y ^= (y << 15) & 0xefc60000u;
    y ^= y >> 18;
    return y;
}

double UniformGenerator::getValue() {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "UniformGenerator::getValue");
    return getUInt32Value() * 2.3283064370807974e-10;
}

WhiteNoiseGenerator::WhiteNoiseGenerator() {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "WhiteNoiseGenerator::WhiteNoiseGenerator");
    // A fixed seed, so every WhiteNoiseGenerator yields the same sequence.
    m_uniform.configure(1234);
}

WhiteNoiseGenerator::~WhiteNoiseGenerator() {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "WhiteNoiseGenerator::~WhiteNoiseGenerator");
}

void WhiteNoiseGenerator::reset() {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "WhiteNoiseGenerator::reset");
    m_uniform.reset();
}

double WhiteNoiseGenerator::getValue() {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "WhiteNoiseGenerator::getValue");
    double a, b, s;
    // Points outside the unit disk are drawn again. Each value therefore costs at least two
    // uniform draws, and the value the second coordinate would give is dropped.
    do {
        a = 2.0 * m_uniform.getValue() - 1.0;
        b = 2.0 * m_uniform.getValue() - 1.0;
        s = a * a + b * b;
    } while (s >= 1.0);
    return a * std::sqrt(-2.0 * std::log(s) / s);
}

} // namespace Math
} // namespace Telvaro
