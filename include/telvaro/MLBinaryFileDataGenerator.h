// Binary vector files: the patterns of a vector text file without loss.
//
//   offset 0   14 bytes  "TELVARO BINARY" (no terminating zero)
//   offset 14  u64       number of inputs per pattern
//   offset 22  u64       number of targets per pattern
//   offset 30  records to the end of the file, each:
//              u8 reset mark, inputs x f64, u8 target present,
//              targets x f64 (only when present)
//
// Little-endian, IEEE 754 doubles.  BinaryFileWriter holds back the records
// written before the first pattern with a target (the header needs its
// length) and writes them at the latest when closed or destroyed, with a
// target count of 0 when no pattern had a target.  BinaryFileDataGenerator
// reads the file (export key "MLBinaryFileDataGenerator"), refusing headers
// whose lengths the file cannot hold and reporting a cut-off record with
// its offset.  Not locked.
#ifndef TELVARO_MLBINARYFILEDATAGENERATOR_H
#define TELVARO_MLBINARYFILEDATAGENERATOR_H

#include <telvaro/CachedLLLogger.h>
#include <telvaro/MLDataGenerator.h>
#include <telvaro/MLRegularInFile.h>
#include <telvaro/ObjectWithLogger.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

namespace Telvaro {
namespace MachineLearning {

namespace BinaryFormat {
constexpr char cMAGIC[] = "TELVARO BINARY";
constexpr std::size_t cMAGIC_SIZE = 14;
constexpr std::size_t cHEADER_SIZE = 30;
static_assert(sizeof(cMAGIC) - 1 == cMAGIC_SIZE, "magic without its zero");
static_assert(cMAGIC_SIZE + 2 * sizeof(std::uint64_t) == cHEADER_SIZE, "header layout");
static_assert(sizeof(double) == 8, "records hold IEEE 754 doubles");
} // namespace BinaryFormat

class BinaryFileWriter : public virtual FileDataWriter {
public:
    BinaryFileWriter();
    // Writes what is still held back, then closes.
    ~BinaryFileWriter() override;
    BinaryFileWriter(const BinaryFileWriter&) = delete;
    BinaryFileWriter& operator=(const BinaryFileWriter&) = delete;

    // Creates or truncates the file; false (ERROR) when it cannot be opened
    // or when this writer already has a file open (that file stays).
    bool setCurrentFilename(const char* in_szName) override;
    const char* getCurrentFilename() const override { return m_strFileName.c_str(); }
    bool write(bool in_bReset, const DoubleVector& in_vInput, const DoubleVector& in_vTarget) override;
    // Writes the header and held-back records if still pending, then
    // closes; true when everything reached the file.
    bool close();

private:
    bool writeHeader(std::uint64_t in_uiNbInput, std::uint64_t in_uiNbTarget);
    void appendRecord(std::ostream& out, bool in_bReset, const DoubleVector& in_vInput,
                      const DoubleVector& in_vTarget);

    std::string m_strFileName;
    std::ofstream m_out;
    std::ostringstream m_pending;
    std::uint64_t m_uiNbInput;
    std::uint64_t m_uiNbTarget;
    bool m_bHeaderWritten;
    // Input length of the held-back records (0: none yet).
    std::uint64_t m_uiPendingInput;
};

class BinaryFileDataGenerator : public virtual FileDataGenerator,
                                public virtual MultiPassDataGenerator,
                                public ObjectWithLogger<CachedLLLogger> {
public:
    BinaryFileDataGenerator();
    ~BinaryFileDataGenerator() override;
    BinaryFileDataGenerator(const BinaryFileDataGenerator&) = delete;
    BinaryFileDataGenerator& operator=(const BinaryFileDataGenerator&) = delete;

    bool gotoStart() override;
    bool generateNext() override;
    bool atEnd() const override;
    bool getInput(DoubleVector& out_vInput) override;
    bool getTarget(DoubleVector& out_vTarget) override;
    std::ostream& dumpStatus(std::ostream& os) override;
    bool setCurrentFilename(const char* in_szName) override;
    const char* getCurrentFilename() const override { return m_strFileName.c_str(); }
    bool setEntityToReset(ResettableHandle in_hEntity) override;

    // True when the file begins with the magic.
    static bool isFileBinary(const char* in_szName);

    std::uint64_t getNbInput() const { return m_uiNbInput; }
    std::uint64_t getNbTarget() const { return m_uiNbTarget; }

    template <class Archive>
    void serialize(Archive&, const unsigned int) {}

protected:
    bool readLine();

    std::string m_strFileName;
    ResettableHandle m_pEntityToReset;
    std::uint64_t m_uiPatternCounter;
    std::uint64_t m_uiNbInput;
    std::uint64_t m_uiNbTarget;
    RegularInFileStream m_in;
    DoubleVector m_vInput;
    DoubleVector m_vTarget;
    bool m_bHasInput;
    char m_cTargetPresent;

private:
    void closeInput();
    // Size of the open file; its end was found by seeking.
    std::uint64_t m_uiFileSize;
    // Offset of the record being read.
    std::uint64_t m_uiRecordOffset;
    // The file's magic or header was refused: the pass failed, it did not
    // reach the end of the data (atEnd() false).
    bool m_bRefused = false;
    static const std::size_t cREAD_BUFFER_BYTES = 1 << 16;
};

} // namespace MachineLearning
} // namespace Telvaro

BOOST_CLASS_EXPORT_KEY2(Telvaro::MachineLearning::BinaryFileDataGenerator, "MLBinaryFileDataGenerator")

#endif
