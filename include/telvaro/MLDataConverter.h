// Copies every pattern of a data generator into a data writer, reset marks
// included, so that any pattern source can be stored as a vector text file
// or a binary vector file.
//
//   DataConverter conv;
//   conv.setInputDataGenerator(*hGen);
//   conv.setDataWriter(writer);
//   conv.convert();
#ifndef TELVARO_MLDATACONVERTER_H
#define TELVARO_MLDATACONVERTER_H

#include <telvaro/CountedObjPtr.h>
#include <telvaro/LimitedObjPtr.h>
#include <telvaro/MLDataGenerator.h>

#include <cstdint>

namespace Telvaro {
namespace MachineLearning {

class DataConverter {
public:
    // Remembers that a reset was asked for.
    class MyResettable : public Resettable {
    public:
        MyResettable() : m_bReset(false) {}
        bool reset() override {
            m_bReset = true;
            return true;
        }
        bool m_bReset;
    };

    DataConverter();

    // Not owned; always true.
    bool setInputDataGenerator(DataGenerator& in_generator);
    bool setDataWriter(DataWriter& in_writer);
    // One pass of the source into the writer; false at the first failure.
    bool convert();
    std::uint64_t getPatternCount() const { return m_uiPatternCount; }

private:
    LimitedObjPtr<DataGenerator> m_pInputDataGen;
    LimitedObjPtr<DataWriter> m_pOutputDataWriter;
    std::uint64_t m_uiPatternCount;
    DoubleVector m_vInput;
    DoubleVector m_vTarget;
    Handle<MyResettable> m_pReset;
};

} // namespace MachineLearning
} // namespace Telvaro

#endif
