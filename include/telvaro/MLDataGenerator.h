// Pattern sources and sinks of the learning code.
//
// A pattern is an input vector, an optional target vector and a reset mark
// (the pattern starts a new sequence: whatever a consumer carries from one
// pattern to the next is reset first).  A DataGenerator hands out patterns,
// a DataWriter takes them:
//
//   gen->setCurrentFilename("train.vec");      // FileDataGenerator
//   gen->setEntityToReset(hNetwork);           // MultiPass/SequenceDataGenerator
//   for (int pass = 0; pass < n; ++pass) {
//       gen->gotoStart();
//       while (gen->generateNext()) { gen->getInput(in); bool t = gen->getTarget(out); ... }
//   }
//
// Generators that a data-generator file names with settings derive from
// DataGeneratorWithConfig; their settings travel as a polymorphic
// DataGeneratorWithConfig::Config record (Boost.Serialization).  The file
// itself is read by loadDataGeneratorFromStream (MLDataGeneratorFactory.h).
// Not locked: one thread uses a generator or writer at a time.
#ifndef TELVARO_MLDATAGENERATOR_H
#define TELVARO_MLDATAGENERATOR_H

#include <telvaro/Assertion.h>
#include <telvaro/DoubleVector.h>
#include <telvaro/Handle.h>
#include <telvaro/NoSizeMemAllocatorT.h>
#include <telvaro/Object.h>

#include <boost/serialization/assume_abstract.hpp>
#include <boost/serialization/export.hpp>
#include <boost/serialization/split_member.hpp>

#include <ostream>
#include <string>

namespace Telvaro {
namespace MachineLearning {

using Math::DoubleVector;

typedef Handle<Resettable, ReferenceCount> ResettableHandle;

class DataGenerator : public virtual Object {
public:
    ~DataGenerator() override {}
    // Starts a pass before the first pattern (resets the entity to reset).
    virtual bool gotoStart() = 0;
    // Makes the next pattern current; false at the end of the pass.
    virtual bool generateNext() = 0;
    // True once a generateNext has tried to read past the last pattern.
    virtual bool atEnd() const = 0;
    // Copies the current pattern's part; false (out untouched) when absent.
    virtual bool getInput(DoubleVector& out_vInput) = 0;
    virtual bool getTarget(DoubleVector& out_vTarget) = 0;
    // No generator names a library: always invalid.
    virtual Fallible<std::string> getLibName() const { return Fallible<std::string>(); }
    // The position ("Pattern <n>", more at DEBUG).
    virtual std::ostream& dumpStatus(std::ostream& os) = 0;

    template <class Archive>
    void serialize(Archive&, const unsigned int) {}
};

class FileDataGenerator : public virtual DataGenerator {
public:
    ~FileDataGenerator() override {}
    virtual bool setCurrentFilename(const char* in_szName) = 0;
    virtual const char* getCurrentFilename() const = 0;
};

class MultiPassDataGenerator : public virtual DataGenerator {
public:
    ~MultiPassDataGenerator() override {}
    // The object reset at every gotoStart and before each marked pattern.
    virtual bool setEntityToReset(ResettableHandle in_hEntity) = 0;
};

class SequenceDataGenerator : public virtual DataGenerator {
public:
    ~SequenceDataGenerator() override {}
    virtual bool setEntityToReset(ResettableHandle in_hEntity) = 0;
};

inline constexpr char s_szDataGeneratorConfigAccount[] = "DataGeneratorWithConfig::Config";

class DataGeneratorWithConfig : public virtual DataGenerator {
public:
    // Base of the generators' configuration records.
    class Config : public virtual Object, public NoSizeMemAllocatorT<s_szDataGeneratorConfigAccount> {
    public:
        ~Config() override {}
        template <class Archive>
        void serialize(Archive&, const unsigned int) {}
    };

    DataGeneratorWithConfig() : m_pConfig(nullptr) {}
    ~DataGeneratorWithConfig() override {}
    virtual bool configure(const Config& in_config) = 0;

    // Saving writes "GeneratorConfig" (the record m_pConfig points at, as a
    // polymorphic pointer); loading reads it and configures this generator.
    // Both throw ExceptionWithMsg on failure.
    template <class Archive>
    void save(Archive& ar, const unsigned int in_uiVersion) const;
    template <class Archive>
    void load(Archive& ar, const unsigned int in_uiVersion);
    BOOST_SERIALIZATION_SPLIT_MEMBER()

protected:
    // The derived generator's own record (not owned); set by its constructor.
    const Config* m_pConfig;
};

class DataWriter : public virtual Object {
public:
    ~DataWriter() override {}
    // Appends one pattern; an empty target means none.
    virtual bool write(bool in_bReset, const DoubleVector& in_vInput, const DoubleVector& in_vTarget) = 0;
};

class FileDataWriter : public virtual DataWriter {
public:
    ~FileDataWriter() override {}
    virtual bool setCurrentFilename(const char* in_szName) = 0;
    virtual const char* getCurrentFilename() const = 0;
};

} // namespace MachineLearning
} // namespace Telvaro

BOOST_SERIALIZATION_ASSUME_ABSTRACT(Telvaro::MachineLearning::DataGenerator)
BOOST_SERIALIZATION_ASSUME_ABSTRACT(Telvaro::MachineLearning::DataGeneratorWithConfig)
BOOST_CLASS_EXPORT_KEY2(Telvaro::MachineLearning::DataGenerator, "MLDataGenerator")
BOOST_CLASS_EXPORT_KEY2(Telvaro::MachineLearning::DataGeneratorWithConfig::Config, "MLDataGeneratorConfig")
BOOST_CLASS_EXPORT_KEY2(Telvaro::MachineLearning::DataGeneratorWithConfig, "MLDataGeneratorWithConfig")

#endif
