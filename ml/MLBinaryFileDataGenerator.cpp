// Binary vector files: the writer and the reading generator.
#include <telvaro/MLBinaryFileDataGenerator.h>

#include "MLPatternReaderHelpers.h"

#include <telvaro/Logger.h>

#include <boost/archive/polymorphic_iarchive.hpp>
#include <boost/archive/polymorphic_oarchive.hpp>
#include <boost/serialization/void_cast.hpp>

#include <cstring>

#if !defined(__BYTE_ORDER__) || __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "binary vector files are written as the memory image of a little-endian machine"
#endif

TELVARO_FILE_SCOPE_CACHED_LOGGER("voxmantle.ml.generator.BinaryFileDataGenerator")

namespace Telvaro {
namespace MachineLearning {

using namespace BinaryFormat;

// ---------------------------------------------------------------------------
// BinaryFileWriter

BinaryFileWriter::BinaryFileWriter()
    : m_uiNbInput(0), m_uiNbTarget(0), m_bHeaderWritten(false), m_uiPendingInput(0) {}

// Closing here means a writer dropped without an explicit close still gets its header and any
// held-back records. The result of close is lost.
BinaryFileWriter::~BinaryFileWriter() { close(); }

// Opening is refused while a stream is still open, so the previous file has to be closed first,
// which writes its header. On success the file is truncated and the counts, the held-back records
// and the header flag are all reset, so each file starts with no header written.
bool BinaryFileWriter::setCurrentFilename(const char* in_szName) {
    const std::string strName = in_szName ? in_szName : "";
    if (m_out.is_open()) {
        TELVARO_LOG_ERROR(*fileScopeLogger(), "Could not open file " << strName << " for output.");
        return false;
    }
    m_strFileName = strName;
    m_out.clear();
    m_out.open(m_strFileName.c_str(), std::ios_base::out | std::ios_base::trunc | std::ios_base::binary);
    if (!m_out.is_open() || m_out.fail()) {
        TELVARO_LOG_ERROR(*fileScopeLogger(), "Could not open file " << m_strFileName << " for output.");
        m_out.close();
        return false;
    }
    m_pending.str(std::string());
    m_pending.clear();
    m_uiNbInput = 0;
    m_uiNbTarget = 0;
    m_bHeaderWritten = false;
    m_uiPendingInput = 0;
    return true;
}

// One record is a reset byte (1 or 0), the input doubles as raw memory, a target-flag byte, and
// then the target doubles only if the flag is 1. For example, 3 inputs with 2 targets take
// 1+24+1+16 = 42 bytes, and without a target 1+24+1 = 26 bytes.
void BinaryFileWriter::appendRecord(std::ostream& out, bool in_bReset, const DoubleVector& in_vInput,
                                    const DoubleVector& in_vTarget) {
    const char cReset = in_bReset ? 1 : 0;
    out.write(&cReset, 1);
    out.write(reinterpret_cast<const char*>(in_vInput.data()),
              static_cast<std::streamsize>(in_vInput.size() * sizeof(double)));
    const char cTarget = in_vTarget.empty() ? 0 : 1;
    out.write(&cTarget, 1);
    if (!in_vTarget.empty())
        out.write(reinterpret_cast<const char*>(in_vTarget.data()),
                  static_cast<std::streamsize>(in_vTarget.size() * sizeof(double)));
}

// The header is the magic followed by the two 64-bit counts. The records held back in m_pending
// are copied out right after it, so they come before every record written later. Only the stream's
// fail state is reported.
bool BinaryFileWriter::writeHeader(std::uint64_t in_uiNbInput, std::uint64_t in_uiNbTarget) {
    m_uiNbInput = in_uiNbInput;
    m_uiNbTarget = in_uiNbTarget;
    m_out.write(cMAGIC, cMAGIC_SIZE);
    m_out.write(reinterpret_cast<const char*>(&m_uiNbInput), sizeof(m_uiNbInput));
    m_out.write(reinterpret_cast<const char*>(&m_uiNbTarget), sizeof(m_uiNbTarget));
    const std::string strPending = m_pending.str();
    m_out.write(strPending.data(), static_cast<std::streamsize>(strPending.size()));
    m_pending.str(std::string());
    m_bHeaderWritten = true;
    return !m_out.fail();
}

// The header cannot be written until the target length is known, so records without a target are
// buffered in memory until the first record that has one. Once the header is out, every input must
// have m_uiNbInput values, and every non-empty target must have m_uiNbTarget values. An empty
// target is always accepted and written with flag 0.
bool BinaryFileWriter::write(bool in_bReset, const DoubleVector& in_vInput, const DoubleVector& in_vTarget) {
    if (!m_out.is_open()) {
        TELVARO_LOG_ERROR(*fileScopeLogger(), "No file open for output: pattern not written");
        return false;
    }
    if (!m_bHeaderWritten) {
        // Held-back records must share one input length, or the header
        // written later could not describe them.
        if (m_uiPendingInput != 0 && in_vInput.size() != m_uiPendingInput) {
            Assertion(false, "in_vInput.size() == m_uiNbInput", __FILE__, __LINE__);
            return false;
        }
        // The length of the first buffered record becomes the length that every later buffered
        // record is checked against.
        if (in_vTarget.empty()) {
            m_uiPendingInput = in_vInput.size();
            appendRecord(m_pending, in_bReset, in_vInput, in_vTarget);
            return true;
        }
        // The first record with a target fixes both counts from its own sizes, so the checks just
        // below always pass for it.
        if (!writeHeader(in_vInput.size(), in_vTarget.size())) {
            TELVARO_LOG_ERROR(*fileScopeLogger(), "Error writing to file " << m_strFileName);
            return false;
        }
    }
    if (in_vInput.size() != m_uiNbInput) {
        Assertion(false, "in_vInput.size() == m_uiNbInput", __FILE__, __LINE__);
        return false;
    }
    if (!in_vTarget.empty() && in_vTarget.size() != m_uiNbTarget) {
        Assertion(false, "in_vTarget.size() == m_uiNbTarget", __FILE__, __LINE__);
        return false;
    }
    // If the stream fails here, part of the record may already be in the file.
    appendRecord(m_out, in_bReset, in_vInput, in_vTarget);
    if (m_out.fail()) {
        TELVARO_LOG_ERROR(*fileScopeLogger(), "Error writing to file " << m_strFileName);
        return false;
    }
    return true;
}

// Calling close on a writer with no open file returns true, so a second close, or the destructor
// after an explicit close, does nothing. If nothing was ever written, the file holds only a header
// with 0 inputs and 0 targets.
bool BinaryFileWriter::close() {
    if (!m_out.is_open()) return true;
    bool bOk = true;
    // No pattern had a target: the header says 0 targets.
    if (!m_bHeaderWritten) bOk = writeHeader(m_uiPendingInput, 0);
    m_out.close();
    return bOk && !m_out.fail();
}

// ---------------------------------------------------------------------------
// BinaryFileDataGenerator

BinaryFileDataGenerator::BinaryFileDataGenerator()
    : ObjectWithLogger<CachedLLLogger>(*fileScopeLogger()), m_uiPatternCounter(0), m_uiNbInput(0),
      m_uiNbTarget(0), m_bHasInput(false), m_cTargetPresent(0), m_uiFileSize(0), m_uiRecordOffset(0) {
    // Log-level changes made after construction are picked up again at each gotoStart.
    m_logger.refreshCachedLogLevel();
}

BinaryFileDataGenerator::~BinaryFileDataGenerator() {}

// The name is only stored here. It is used only when gotoStart finds no stream open.
bool BinaryFileDataGenerator::setCurrentFilename(const char* in_szName) {
    m_strFileName = in_szName ? in_szName : "";
    return true;
}

// The entity is reset at every gotoStart and on every record whose reset byte is nonzero.
bool BinaryFileDataGenerator::setEntityToReset(ResettableHandle in_hEntity) {
    m_pEntityToReset = in_hEntity;
    return true;
}

// The failbit makes every later read fail at once. m_bRefused marks this as an error rather than
// the end of the data, so atEnd stays false.
void BinaryFileDataGenerator::closeInput() {
    m_in.close();
    m_in.setstate(std::ios_base::failbit);
    m_bRefused = true;
}

// All per-pass state is cleared and the entity reset before any I/O. An open stream is just
// rewound. Otherwise the file is opened, its size is measured for readLine's header check, and its
// magic is verified.
bool BinaryFileDataGenerator::gotoStart() {
    m_logger.refreshCachedLogLevel();
    TELVARO_TRACE_SCOPE(m_logger, "MachineLearning::BinaryFileDataGenerator::gotoStart");
    m_uiPatternCounter = 0;
    m_bHasInput = false;
    m_cTargetPresent = 0;
    m_bRefused = false;
    if (!m_pEntityToReset.isNull() && !m_pEntityToReset->reset()) {
        Assertion(false, "m_pEntityToReset.isNull() || m_pEntityToReset->reset()", __FILE__, __LINE__);
        return false;
    }
    if (m_in.is_open()) {
        m_in.clear();
        // Seeking leaves the stream at the two counts. readLine reads those again, because
        // m_uiPatternCounter is back at 0.
        m_in.seekg(static_cast<std::streamoff>(cMAGIC_SIZE));
        return true;
    }
    TELVARO_LOG_DEBUG(m_logger, "Opening file " << m_strFileName);
    // A retry after a failed open behaves like a first open.
    m_in.clear();
    m_in.open(m_strFileName.c_str(), std::ios_base::in | std::ios_base::binary, cREAD_BUFFER_BYTES);
    if (m_in.fail()) {
        TELVARO_LOG_ERROR(m_logger, "MachineLearning::BinaryFileDataGenerator::gotoStart"
                                        << " : failed to open file " << m_strFileName << " for reading"
                                        << m_in.refusalSuffix());
        return false;
    }
    m_in.seekg(0, std::ios_base::end);
    const std::streamoff size = m_in.tellg();
    m_in.seekg(0);
    // A failed tellg gives -1, which is stored as size 0.
    m_uiFileSize = size > 0 ? static_cast<std::uint64_t>(size) : 0;
    char magic[cMAGIC_SIZE];
    m_in.read(magic, cMAGIC_SIZE);
    // A file shorter than the magic fails the gcount test before the bytes are compared.
    if (m_in.gcount() != static_cast<std::streamsize>(cMAGIC_SIZE) || std::memcmp(magic, cMAGIC, cMAGIC_SIZE) != 0) {
        TELVARO_LOG_ERROR(m_logger, "File " << m_strFileName << " is not a valid Telvaro binary file");
        // Closed, so that the next gotoStart checks the magic again.
        closeInput();
        return false;
    }
    return true;
}

// Reads one record into m_vInput and m_vTarget, and on the first call after gotoStart reads the
// header first. m_bHasInput is set only once the whole input has been read, and m_cTargetPresent
// stays nonzero only if the whole target was read. A zero-length input still counts as read.
bool BinaryFileDataGenerator::readLine() {
    TELVARO_TRACE_SCOPE(m_logger, "MachineLearning::BinaryFileDataGenerator::readLine");
    m_bHasInput = false;
    m_cTargetPresent = 0;
    char cReset = 0;
    if (m_uiPatternCounter == 0) {
        std::uint64_t uiNbInput = 0, uiNbTarget = 0;
        m_in.read(reinterpret_cast<char*>(&uiNbInput), sizeof(uiNbInput));
        m_in.read(reinterpret_cast<char*>(&uiNbTarget), sizeof(uiNbTarget));
        if (m_in.fail()) {
            TELVARO_LOG_ERROR(m_logger, "File " << m_strFileName << " ends inside its header");
            m_bRefused = true;
            return false;
        }
        TELVARO_LOG_DEBUG(m_logger, "Number of inputs: " << uiNbInput << ", number of targets: " << uiNbTarget);
        // Lengths the file cannot hold are refused before anything is sized
        // by them.  A file without records sizes nothing.
        const std::uint64_t uiBody = m_uiFileSize > cHEADER_SIZE ? m_uiFileSize - cHEADER_SIZE : 0;
        // The body must hold at least the two flag bytes plus the inputs, and no more targets than
        // it has doubles. For example, with a 26-byte body, (26-2)/8 = 3 inputs is the most
        // allowed, so 4 is refused, and up to 26/8 = 3 targets are allowed.
        if (uiBody != 0 && (uiBody < 2 || uiNbInput > (uiBody - 2) / sizeof(double) ||
                            uiNbTarget > uiBody / sizeof(double))) {
            TELVARO_LOG_ERROR(m_logger, "File " << m_strFileName << " has a header with " << uiNbInput
                                                << " inputs and " << uiNbTarget << " targets, which its "
                                                << m_uiFileSize << " bytes cannot hold");
            m_in.setstate(std::ios_base::failbit);
            m_bRefused = true;
            return false;
        }
        // A header with no records is the end of the data, not a refusal, so atEnd reports true.
        if (uiBody == 0) {
            m_in.setstate(std::ios_base::failbit | std::ios_base::eofbit);
            return false;
        }
        // The vectors are sized once per pass, and every later record overwrites them in place.
        m_uiNbInput = uiNbInput;
        m_uiNbTarget = uiNbTarget;
        m_uiRecordOffset = cHEADER_SIZE;
        m_vInput.assign(m_uiNbInput, 0.0);
        m_vTarget.assign(m_uiNbTarget, 0.0);
    }
    const std::uint64_t uiOffset = m_uiRecordOffset;
    m_in.read(&cReset, 1);
    // Failing to read the reset byte is the ordinary end of the data, so nothing is logged and
    // m_bRefused stays false.
    if (m_in.fail()) return false;
    const std::streamsize iInputBytes = static_cast<std::streamsize>(m_uiNbInput * sizeof(double));
    m_in.read(reinterpret_cast<char*>(m_vInput.data()), iInputBytes);
    if (m_in.fail()) {
        TELVARO_LOG_WARN(m_logger, "File " << m_strFileName << ": record at offset " << uiOffset
                                           << " is cut short in its input; pattern dropped");
        return false;
    }
    m_bHasInput = true;
    m_in.read(&m_cTargetPresent, 1);
    if (m_in.fail()) {
        m_cTargetPresent = 0;
        TELVARO_LOG_WARN(m_logger, "File " << m_strFileName << ": record at offset " << uiOffset
                                           << " is cut short before its target flag");
        return false;
    }
    // The 2 counts the reset and target-flag bytes. With 3 inputs this gives 26, plus 16 when 2
    // targets follow.
    std::uint64_t uiRecordSize = 2 + static_cast<std::uint64_t>(iInputBytes);
    if (m_cTargetPresent != 0) {
        const std::streamsize iTargetBytes = static_cast<std::streamsize>(m_uiNbTarget * sizeof(double));
        m_in.read(reinterpret_cast<char*>(m_vTarget.data()), iTargetBytes);
        if (m_in.fail()) {
            m_cTargetPresent = 0;
            TELVARO_LOG_WARN(m_logger, "File " << m_strFileName << ": record at offset " << uiOffset
                                               << " is cut short in its target; pattern kept without target");
            return false;
        }
        uiRecordSize += static_cast<std::uint64_t>(iTargetBytes);
    }
    // The offset and the counter advance only for complete records, so the warnings above name the
    // start of the broken record.
    m_uiRecordOffset += uiRecordSize;
    ++m_uiPatternCounter;
    // Only a nonzero reset byte calls the entity, and its reset result becomes the result of this
    // read.
    if (cReset != 0 && !m_pEntityToReset.isNull()) return m_pEntityToReset->reset();
    return true;
}

// With no stream open, the pattern is cleared and false is returned without reading. Otherwise the
// reading loop is given m_bHasInput as its found flag, readLine as its step and the stream's
// failure as its stop test. The return value of readLine is not used.
bool BinaryFileDataGenerator::generateNext() {
    TELVARO_TRACE_SCOPE(m_logger, "MachineLearning::BinaryFileDataGenerator::generateNext");
    if (!m_in.is_open()) {
        m_bHasInput = false;
        m_cTargetPresent = 0;
        return false;
    }
    // Reading stops at the end of the data and on a refused header alike.
    return PatternReader::readUntilInput(&m_bHasInput, [this] { readLine(); }, [this] { return m_in.fail(); });
}

// True only when reading has stopped without a refusal: after the last record, or on a header-only
// file. It is false while the stream is still good, and false after a bad magic, a short header or
// counts the file cannot hold.
bool BinaryFileDataGenerator::atEnd() const { return m_in.fail() && !m_bRefused; }

bool BinaryFileDataGenerator::getInput(DoubleVector& out_vInput) {
    return PatternReader::copyIfPresent(m_bHasInput, m_vInput, out_vInput);
}

// The target is offered only when the last record's target was read in full.
bool BinaryFileDataGenerator::getTarget(DoubleVector& out_vTarget) {
    return PatternReader::copyIfPresent(m_cTargetPresent != 0, m_vTarget, out_vTarget);
}

std::ostream& BinaryFileDataGenerator::dumpStatus(std::ostream& os) {
    // Whether debug logging is enabled on the file-scope logger is passed on along with the
    // counter and both vectors.
    return PatternReader::writeStatus(os, m_uiPatternCounter, fileScopeLogger()->isEnabledFor(DEBUG_LOG_LEVEL), m_vInput,
                                      m_vTarget);
}

// Opens its own stream, independent of any generator, and checks only the magic. A file shorter
// than the magic counts as not binary.
bool BinaryFileDataGenerator::isFileBinary(const char* in_szName) {
    const std::string strName = in_szName ? in_szName : "";
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "MachineLearning::BinaryFileDataGenerator::isFileBinary");
    TELVARO_LOG_DEBUG(*fileScopeLogger(), "Opening file " << strName);
    RegularInFileStream in(strName.c_str(), std::ios_base::in | std::ios_base::binary);
    if (in.fail()) {
        TELVARO_LOG_ERROR(*fileScopeLogger(), "MachineLearning::BinaryFileDataGenerator::isFileBinary"
                                                  << " : failed to open file " << strName << " for reading"
                                                  << in.refusalSuffix());
        return false;
    }
    char magic[cMAGIC_SIZE];
    in.read(magic, cMAGIC_SIZE);
    const bool bBinary =
        in.gcount() == static_cast<std::streamsize>(cMAGIC_SIZE) && std::memcmp(magic, cMAGIC, cMAGIC_SIZE) == 0;
    TELVARO_LOG_DEBUG(*fileScopeLogger(), "File type is " << (bBinary ? "binary" : "NOT binary"));
    return bBinary;
}

namespace {
// Registers the derived-to-base relation with Boost.Serialization, so that objects of this class
// can be cast through DataGenerator pointers during serialization.
struct RegisterBases {
    RegisterBases() { boost::serialization::void_cast_register<BinaryFileDataGenerator, DataGenerator>(); }
} s_registerBases;
} // namespace

// The member template serialize is instantiated here for both polymorphic archive types.
template void BinaryFileDataGenerator::serialize(boost::archive::polymorphic_iarchive&, const unsigned int);
template void BinaryFileDataGenerator::serialize(boost::archive::polymorphic_oarchive&, const unsigned int);

} // namespace MachineLearning
} // namespace Telvaro

// Emits the export registration, so this class can be serialized through a base-class pointer.
BOOST_CLASS_EXPORT_IMPLEMENT(Telvaro::MachineLearning::BinaryFileDataGenerator)
