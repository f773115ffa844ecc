// A generator that keeps another one's patterns in memory.
//
// During the first pass it forwards to its source and copies every pattern
// (input, target, reset mark); once the source reports its end it drops the
// source and serves every later pass from memory, replaying the resets on
// the entity to reset.  While caching, the source gets a middleman as its
// entity to reset, which records each reset on the pattern that follows and
// passes it on at once.
//
//   InMemoryDataGenerator mem;
//   mem.setDataGenerator(hLoaded);
//   mem.setEntityToReset(hNetwork);      // after setDataGenerator
//   for (...) { mem.gotoStart(); while (mem.generateNext()) ... }
//
// No export key: never read from a data-generator file.  Not locked.
#ifndef TELVARO_MLINMEMORYDATAGENERATOR_H
#define TELVARO_MLINMEMORYDATAGENERATOR_H

#include <telvaro/CountedObjPtr.h>
#include <telvaro/MLDataGenerator.h>

#include <cstdint>
#include <vector>

namespace Telvaro {
namespace MachineLearning {

class InMemoryDataGenerator : public virtual DataGeneratorWithConfig,
                              public virtual FileDataGenerator,
                              public virtual MultiPassDataGenerator,
                              public virtual SequenceDataGenerator {
public:
    struct InputTarget {
        DoubleVector m_vInput;
        DoubleVector m_vTarget;
        bool m_bReset = false;
    };

    class MiddlemanToReset : public Resettable {
    public:
        explicit MiddlemanToReset(InMemoryDataGenerator& in_parent) : m_dataGenParent(in_parent) {}
        bool reset() override;

    private:
        InMemoryDataGenerator& m_dataGenParent;
    };

    InMemoryDataGenerator();
    ~InMemoryDataGenerator() override;
    InMemoryDataGenerator(const InMemoryDataGenerator&) = delete;
    InMemoryDataGenerator& operator=(const InMemoryDataGenerator&) = delete;

    // Shares the new source and drops the cache.
    void setDataGenerator(CountedObjPtr<DataGenerator> in_pSource);
    bool addEntry();
    bool currentIndexValid() const;
    bool doResetIfNeeded();

    bool gotoStart() override;
    bool generateNext() override;
    bool atEnd() const override;
    bool getInput(DoubleVector& out_vInput) override;
    bool getTarget(DoubleVector& out_vTarget) override;
    std::ostream& dumpStatus(std::ostream& os) override;
    bool setCurrentFilename(const char* in_szName) override;
    const char* getCurrentFilename() const override;
    bool configure(const DataGeneratorWithConfig::Config& in_config) override;
    bool setEntityToReset(ResettableHandle in_hEntity) override;

    bool isCacheComplete() const { return m_bCacheComplete; }
    std::size_t getCachedCount() const { return m_vInputTarget.size(); }

private:
    CountedObjPtr<DataGenerator> m_pDataGenerator;
    ResettableHandle m_hEntityToReset;
    ResettableHandle m_hMiddleman;
    std::vector<InputTarget> m_vInputTarget;
    bool m_bCacheComplete;
    bool m_bEntryAhead;
    std::int32_t m_iCurrentIndex;
};

} // namespace MachineLearning
} // namespace Telvaro

#endif
