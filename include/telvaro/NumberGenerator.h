// Seeded generators of uniform deviates in (0, 1) after the Numerical
// Recipes schemes ran2 (L'Ecuyer with a Bays-Durham shuffle) and ran3
// (Knuth's subtractive generator).  One thread at a time; not locked.
#ifndef TELVARO_NUMBERGENERATOR_H
#define TELVARO_NUMBERGENERATOR_H

#include <cstdint>

namespace Telvaro {
namespace Math {

class NumberGenerator {
public:
    virtual ~NumberGenerator() {}
    // The next deviate.
    virtual double compute() = 0;
    // Seeds (or restarts) the sequence; true.
    virtual bool init(long in_lSeed) = 0;
};

class RandomNumberGenerator2 : public NumberGenerator {
public:
    RandomNumberGenerator2();
    ~RandomNumberGenerator2() override {}
    // A seed below 1 counts as 1; seeds up to 2^31 - 1 give the published
    // scheme's sequence, larger ones are brought into [1, 2147483562].
    // False (ERROR, generator unchanged) for the seed 2147483563, the first
    // generator's modulus, which would leave it at 0 for ever.
    bool init(long in_lSeed) override;
    // Before init: an assertion, then a value from the unseeded state.
    double compute() override;

private:
    std::int64_t m_idum;
    std::int64_t m_idum2;
    std::int64_t m_iy;
    std::int64_t m_iv[32];
};

class RandomNumberGenerator3 : public NumberGenerator {
public:
    RandomNumberGenerator3();
    ~RandomNumberGenerator3() override {}
    // init(s) and init(-s) give the same sequence.
    bool init(long in_lSeed) override;
    // Before init: 0.
    double compute() override;

private:
    std::int32_t m_inext;
    std::int32_t m_inextp;
    std::int64_t m_ma[56];  // entry 0 unused
};

} // namespace Math
} // namespace Telvaro

#endif
