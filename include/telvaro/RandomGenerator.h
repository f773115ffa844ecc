// Resettable generators of doubles: the MT19937 Mersenne twister
// (UniformGenerator) and unit Gaussian noise by the polar method
// (WhiteNoiseGenerator).  One thread at a time; not locked.
#ifndef TELVARO_RANDOMGENERATOR_H
#define TELVARO_RANDOMGENERATOR_H

#include <telvaro/MemAllocator.h>
#include <telvaro/Object.h>

#include <cstdint>
#include <vector>

namespace Telvaro {
namespace Math {

class RandomGenerator : public virtual Object {
public:
    ~RandomGenerator() override {}
    // Restarts the sequence.
    virtual void reset() = 0;
    virtual double getValue() = 0;
};

class UniformGenerator : public RandomGenerator {
public:
    explicit UniformGenerator(unsigned int in_uiSeed);
    // Seeded with the microseconds (0..999999) of the time of day.
    UniformGenerator();
    ~UniformGenerator() override;

    // Stores the seed and restarts (reset()).
    void configure(unsigned int in_uiSeed);
    // Seeds the state from the stored seed.
    void reset() override;
    // The next 32-bit output of MT19937.
    std::uint32_t getUInt32Value();
    // getUInt32Value() / 4294967295: in [0, 1], both ends included.
    double getValue() override;
    unsigned int getSeed() const { return m_uiSeed; }

    TELVARO_CLASS_MEM_ALLOCATOR("UniformGenerator")

private:
    std::uint32_t m_uiSeed;
    std::uint64_t m_uiIndex;
    std::vector<std::uint32_t> m_state;
};

class WhiteNoiseGenerator : public RandomGenerator {
public:
    // Every white-noise generator gives the same sequence (seed 1234).
    WhiteNoiseGenerator();
    ~WhiteNoiseGenerator() override;
    void reset() override;
    // One Gaussian deviate, mean 0, variance 1.
    double getValue() override;

    TELVARO_CLASS_MEM_ALLOCATOR("WhiteNoiseGenerator")

private:
    UniformGenerator m_uniform;
};

} // namespace Math
} // namespace Telvaro

#endif
