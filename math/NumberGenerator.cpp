#include <telvaro/NumberGenerator.h>

#include <telvaro/Assertion.h>
#include <telvaro/Logger.h>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.math.NumberGenerator")

namespace Telvaro {
namespace Math {

namespace {

// ran2
const std::int64_t IM1 = 2147483563, IM2 = 2147483399;
const std::int64_t IA1 = 40014, IA2 = 40692;
const std::int64_t IQ1 = 53668, IQ2 = 52774;
const std::int64_t IR1 = 12211, IR2 = 3791;
const std::int64_t IMM1 = IM1 - 1;
const std::int64_t cMAX_SEED = 2147483647;  // the largest 32-bit long
const std::int64_t NTAB = 32;
const std::int64_t NDIV = 67108862;  // 1 + IMM1 / NTAB
const float AM = 4.656613428188905e-10f;
const float RNMX_F = 0.99999988f;
const double RNMX = 0.9999998807907104;

// ran3
const std::int64_t MBIG = 1000000000;
const std::uint64_t MSEED = 161803398;
const float FAC = 1e-9f;

// One step of a multiplicative congruential generator by Schrage's method.
inline void schrageStep(std::int64_t& io_state, std::int64_t in_a, std::int64_t in_m, std::int64_t in_q,
                        std::int64_t in_r) {
    const std::int64_t k = io_state / in_q;
    io_state = in_a * (io_state - k * in_q) - k * in_r;
    if (io_state < 0) io_state += in_m;
}

} // namespace

RandomNumberGenerator2::RandomNumberGenerator2() : m_idum(0), m_idum2(123456789), m_iy(0), m_iv() {}

bool RandomNumberGenerator2::init(long in_lSeed) {
    std::int64_t seed = in_lSeed < 1 ? 1 : in_lSeed;
    // The published scheme takes any seed of a 32-bit long: Schrage's step
    // stays exact up to 2^31 - 1, and the first step brings a seed from the
    // modulus up into the states' range.  The modulus itself would leave
    // the first generator at 0 for ever: refused.  Above 2^31 - 1 (long is
    // 64 bits here) a seed would drive the state negative and the table
    // index out of the table, so it is brought into [1, IM1 - 1].
    if (seed == IM1) {
        TELVARO_LOG_ERROR(*fileScopeLogger(), "Refused seed " << seed << ": the modulus of the first generator");
        return false;
    }
    if (seed > cMAX_SEED) seed = 1 + (seed - 1) % IMM1;
    m_idum = seed;
    m_idum2 = seed;
    for (std::int64_t j = NTAB + 7; j >= 0; --j) {
        schrageStep(m_idum, IA1, IM1, IQ1, IR1);
        if (j < NTAB) m_iv[j] = m_idum;
    }
    m_iy = m_iv[0];
    return true;
}

double RandomNumberGenerator2::compute() {
    Assertion(m_idum != 0, "idum != 0", __FILE__, __LINE__);
    schrageStep(m_idum, IA1, IM1, IQ1, IR1);
    schrageStep(m_idum2, IA2, IM2, IQ2, IR2);
    // m_iy stays within [0, IMM1], so the index is within the table.
    const std::int64_t j = m_iy / NDIV;
    m_iy = m_iv[j] - m_idum2;
    m_iv[j] = m_idum;
    if (m_iy < 1) m_iy += IMM1;
    const float temp = AM * static_cast<float>(m_iy);
    if (temp > RNMX_F) return RNMX;
    return static_cast<double>(temp);
}

RandomNumberGenerator3::RandomNumberGenerator3() : m_inext(0), m_inextp(0), m_ma() {}

bool RandomNumberGenerator3::init(long in_lSeed) {
    // |seed| taken without overflow (LONG_MIN included).
    const std::uint64_t uiAbsSeed =
        in_lSeed < 0 ? 0 - static_cast<std::uint64_t>(in_lSeed) : static_cast<std::uint64_t>(in_lSeed);
    const std::uint64_t uiDiff = uiAbsSeed > MSEED ? uiAbsSeed - MSEED : MSEED - uiAbsSeed;
    std::int64_t mj = static_cast<std::int64_t>(uiDiff % static_cast<std::uint64_t>(MBIG));
    m_ma[55] = mj;
    std::int64_t mk = 1;
    for (int i = 1; i <= 54; ++i) {
        const int ii = (21 * i) % 55;
        m_ma[ii] = mk;
        mk = mj - mk;
        if (mk < 0) mk += MBIG;
        mj = m_ma[ii];
    }
    for (int k = 1; k <= 4; ++k)
        for (int i = 1; i <= 55; ++i) {
            m_ma[i] -= m_ma[1 + (i + 30) % 55];
            if (m_ma[i] < 0) m_ma[i] += MBIG;
        }
    m_inext = 0;
    m_inextp = 31;
    return true;
}

double RandomNumberGenerator3::compute() {
    if (++m_inext == 56) m_inext = 1;
    if (++m_inextp == 56) m_inextp = 1;
    std::int64_t mj = m_ma[m_inext] - m_ma[m_inextp];
    if (mj < 0) mj += MBIG;
    m_ma[m_inext] = mj;
    return static_cast<double>(static_cast<float>(mj) * FAC);
}

} // namespace Math
} // namespace Telvaro
