// Vector text files: one pattern per line, the input and the target in the
// text form of DoubleVector separated by one blank ("()" for no target), a
// line "reset" before each pattern that starts a sequence:
//
//   (0.5,1,-2) (1,0)
//   reset
//   (0.25,3e-07,2) (0,1)
//   (1,1,1) ()
//
// VectorFileWriter writes such a file (six significant digits),
// VectorFileDataGenerator reads it (export key "MLVectorFileDataGenerator";
// the file is named afterwards with setCurrentFilename).  Lines longer than
// the reader's cap (getMaxLineLength) are skipped with a warning.
// Not locked.
#ifndef TELVARO_MLVECTORFILEDATAGENERATOR_H
#define TELVARO_MLVECTORFILEDATAGENERATOR_H

#include <telvaro/CachedLLLogger.h>
#include <telvaro/MLDataGenerator.h>
#include <telvaro/MLRegularInFile.h>
#include <telvaro/ObjectWithLogger.h>

#include <cstdint>
#include <fstream>
#include <string>

namespace Telvaro {
namespace MachineLearning {

class VectorFileWriter : public virtual FileDataWriter {
public:
    VectorFileWriter();
    ~VectorFileWriter() override;
    VectorFileWriter(const VectorFileWriter&) = delete;
    VectorFileWriter& operator=(const VectorFileWriter&) = delete;

    // Creates or truncates the file; false (ERROR) when it cannot be opened
    // or when this writer already has a file open (that file stays).
    bool setCurrentFilename(const char* in_szName) override;
    const char* getCurrentFilename() const override { return m_strFileName.c_str(); }
    // False (assertion) on a length other than the file's, false (ERROR)
    // without an open file.
    bool write(bool in_bReset, const DoubleVector& in_vInput, const DoubleVector& in_vTarget) override;
    // Flushes and closes; true when everything reached the file.
    bool close();

private:
    std::string m_strFileName;
    std::ofstream m_out;
    std::uint64_t m_uiNbInput;
    std::uint64_t m_uiNbTarget;
};

class VectorFileDataGenerator : public virtual FileDataGenerator,
                                public virtual MultiPassDataGenerator,
                                public ObjectWithLogger<CachedLLLogger> {
public:
    // Lines longer than this are refused by default (bytes).
    static const std::size_t cDEFAULT_MAX_LINE_LENGTH = 4u << 20;

    VectorFileDataGenerator();
    ~VectorFileDataGenerator() override;
    VectorFileDataGenerator(const VectorFileDataGenerator&) = delete;
    VectorFileDataGenerator& operator=(const VectorFileDataGenerator&) = delete;

    bool gotoStart() override;
    bool generateNext() override;
    bool atEnd() const override;
    bool getInput(DoubleVector& out_vInput) override;
    bool getTarget(DoubleVector& out_vTarget) override;
    std::ostream& dumpStatus(std::ostream& os) override;
    // Only records the name; the next gotoStart opens it.
    bool setCurrentFilename(const char* in_szName) override;
    const char* getCurrentFilename() const override { return m_strFileName.c_str(); }
    bool setEntityToReset(ResettableHandle in_hEntity) override;

    void setMaxLineLength(std::size_t in_uiBytes) { m_uiMaxLineLength = in_uiBytes; }
    std::size_t getMaxLineLength() const { return m_uiMaxLineLength; }

    template <class Archive>
    void serialize(Archive&, const unsigned int) {}

protected:
    // Reads one pattern (and the "reset" lines before it).
    bool readLine();

    std::string m_strFileName;
    ResettableHandle m_pEntityToReset;
    std::string m_strLine;
    std::uint64_t m_uiPatternCounter;
    RegularInFileStream m_in;
    DoubleVector m_vInput;
    DoubleVector m_vTarget;
    bool m_bHasInput;
    bool m_bHasTarget;

private:
    enum LineStatus { LINE_OK, LINE_END, LINE_TOO_LONG };
    LineStatus readBoundedLine();
    // Input and target of m_strLine: 0 nothing, 1 input only, 2 both.
    int parseLine();

    std::size_t m_uiMaxLineLength;
};

} // namespace MachineLearning
} // namespace Telvaro

BOOST_CLASS_EXPORT_KEY2(Telvaro::MachineLearning::VectorFileDataGenerator, "MLVectorFileDataGenerator")

#endif
