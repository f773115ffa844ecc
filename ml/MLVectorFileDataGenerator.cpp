// Vector text files: the writer and the reading generator.
#include <telvaro/MLVectorFileDataGenerator.h>

#include "MLPatternReaderHelpers.h"

#include <telvaro/Logger.h>

#include <boost/archive/polymorphic_iarchive.hpp>
#include <boost/archive/polymorphic_oarchive.hpp>
#include <boost/serialization/void_cast.hpp>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <sstream>

TELVARO_FILE_SCOPE_CACHED_LOGGER("voxmantle.ml.generator.VectorFileDataGenerator")

namespace Telvaro {
namespace MachineLearning {

namespace {

// A line equal to exactly this text marks the next pattern as a reset; VectorFileWriter writes it,
// and readLine consumes it.
const char cRESET_LINE[] = "reset";
// Lines are read in pieces of this size, so a long line costs no more
// memory than the cap.
const std::size_t cLINE_PIECE = 64 * 1024;

// Matches the same six characters as the C locale's isspace (space and tab through carriage
// return), with no locale lookup and no signed-char pitfall.
inline bool isSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
inline bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The text form of one vector, read the way DoubleVector::read reads it,
// for the common spelling only: each number is what a standard stream
// would take ([+-] digits [. digits] [e [+-] digits]) and converts without
// range error.  False means "not decided here": the caller then asks
// DoubleVector::read, which has the last word.
bool fastReadVector(const char*& io_p, const char* in_pEnd, DoubleVector& out_v) {
    // Scanning uses a copy, so io_p moves only on success; when false is returned, the caller
    // starts over from the unchanged position.
    const char* p = io_p;
    while (p < in_pEnd && isSpace(*p)) ++p;
    if (p == in_pEnd || *p != '(') return false;
    ++p;
    while (p < in_pEnd && isSpace(*p)) ++p;
    // Cleared before parsing, so on a false return out_v may hold part of the vector; parseLine
    // then reads the whole line again.
    out_v.clear();
    if (p < in_pEnd && *p == ')') {
        io_p = p + 1;
        return true;
    }
    for (;;) {
        while (p < in_pEnd && isSpace(*p)) ++p;
        const char* const pStart = p;
        if (p < in_pEnd && (*p == '+' || *p == '-')) ++p;
        bool bMantissa = false;
        while (p < in_pEnd && isDigit(*p)) ++p, bMantissa = true;
        if (p < in_pEnd && *p == '.') {
            ++p;
            while (p < in_pEnd && isDigit(*p)) ++p, bMantissa = true;
        }
        // At least one digit is needed in the mantissa: "5." and ".5" pass, while "+" or "." alone
        // go to the slow path.
        if (!bMantissa) return false;
        if (p < in_pEnd && (*p == 'e' || *p == 'E')) {
            ++p;
            if (p < in_pEnd && (*p == '+' || *p == '-')) ++p;
            // An exponent marker needs a digit after it, so "1e" or "1e+" is handed to
            // DoubleVector::read.
            if (p == in_pEnd || !isDigit(*p)) return false;
            while (p < in_pEnd && isDigit(*p)) ++p;
        }
        // The line buffer ends with a NUL, so strtod stops in it at worst.
        char* pConverted = nullptr;
        // Reset so that an ERANGE seen below can only come from this strtod call.
        errno = 0;
        const double d = std::strtod(pStart, &pConverted);
        // strtod must stop exactly where the scan stopped and must not overflow. For example,
        // "1e400" sets ERANGE and falls back to the slow path, while "(1, -2.5e3)" gives {1,
        // -2500}.
        if (pConverted != p || errno == ERANGE || !std::isfinite(d)) return false;
        out_v.push_back(d);
        while (p < in_pEnd && isSpace(*p)) ++p;
        // A vector with no closing parenthesis is never accepted here.
        if (p == in_pEnd) return false;
        if (*p == ')') {
            io_p = p + 1;
            return true;
        }
        if (*p != ',') return false;
        ++p;
    }
}

} // namespace

// ---------------------------------------------------------------------------
// VectorFileWriter

VectorFileWriter::VectorFileWriter() : m_uiNbInput(0), m_uiNbTarget(0) {}

// Closing flushes whatever is still buffered; the result is ignored here.
VectorFileWriter::~VectorFileWriter() { close(); }

// Refused while a file is already open, so close must come first. A null name becomes empty, an
// existing file is truncated, and the sizes are reset so the new file takes its sizes from its own
// first pattern.
bool VectorFileWriter::setCurrentFilename(const char* in_szName) {
    const std::string strName = in_szName ? in_szName : "";
    if (m_out.is_open()) {
        TELVARO_LOG_ERROR(*fileScopeLogger(), "Could not open file " << strName << " for output.");
        return false;
    }
    m_strFileName = strName;
    m_out.clear();
    m_out.open(m_strFileName.c_str(), std::ios_base::out | std::ios_base::trunc);
    if (!m_out.is_open() || m_out.fail()) {
        TELVARO_LOG_ERROR(*fileScopeLogger(), "Could not open file " << m_strFileName << " for output.");
        m_out.close();
        return false;
    }
    m_uiNbInput = 0;
    m_uiNbTarget = 0;
    return true;
}

// The first pattern fixes the input size, and the first non-empty target fixes the target size;
// empty targets are accepted at any time. For example, after an input of size 3, a size-4 input is
// refused. An empty first input leaves m_uiNbInput at 0, so the next write fixes it instead.
bool VectorFileWriter::write(bool in_bReset, const DoubleVector& in_vInput, const DoubleVector& in_vTarget) {
    if (!m_out.is_open()) {
        TELVARO_LOG_ERROR(*fileScopeLogger(), "No file open for output: pattern not written");
        return false;
    }
    if (m_uiNbInput == 0) m_uiNbInput = in_vInput.size();
    if (m_uiNbTarget == 0 && !in_vTarget.empty()) m_uiNbTarget = in_vTarget.size();
    if (m_uiNbInput != in_vInput.size()) {
        Assertion(false, "m_uiNbInput == in_vInput.size()", __FILE__, __LINE__);
        return false;
    }
    if (!in_vTarget.empty() && m_uiNbTarget != in_vTarget.size()) {
        Assertion(false, "in_vTarget.empty() || m_uiNbTarget == in_vTarget.size()", __FILE__, __LINE__);
        return false;
    }
    // A line is written as input, a space, target and a newline, with a "reset" line before it
    // when asked. Each pattern is flushed, so the file is complete up to the last pattern written.
    if (in_bReset) m_out << cRESET_LINE << "\n" << std::flush;
    in_vInput.write(m_out);
    m_out << ' ';
    in_vTarget.write(m_out);
    m_out << "\n" << std::flush;
    if (m_out.fail()) {
        TELVARO_LOG_ERROR(*fileScopeLogger(), "Error writing to file " << m_strFileName);
        return false;
    }
    return true;
}

// Nothing open counts as success; otherwise the result reports a failure of the final flush or
// close.
bool VectorFileWriter::close() {
    if (!m_out.is_open()) return true;
    m_out.flush();
    m_out.close();
    return !m_out.fail();
}

// ---------------------------------------------------------------------------
// VectorFileDataGenerator

VectorFileDataGenerator::VectorFileDataGenerator()
    : ObjectWithLogger<CachedLLLogger>(*fileScopeLogger()), m_uiPatternCounter(0), m_bHasInput(false),
      m_bHasTarget(false), m_uiMaxLineLength(cDEFAULT_MAX_LINE_LENGTH) {
    m_logger.refreshCachedLogLevel();
    TELVARO_TRACE_SCOPE(m_logger, "VectorFileDataGenerator ctor");
}

VectorFileDataGenerator::~VectorFileDataGenerator() {}

bool VectorFileDataGenerator::setCurrentFilename(const char* in_szName) {
    // Only the name is stored. gotoStart opens it only when no stream is open, and an already open
    // stream is simply rewound.
    m_strFileName = in_szName ? in_szName : "";
    return true;
}

bool VectorFileDataGenerator::setEntityToReset(ResettableHandle in_hEntity) {
    m_pEntityToReset = in_hEntity;
    return true;
}

// The pattern counter and the flags are reset and the reset entity runs first; if that reset
// fails, the stream is neither rewound nor opened.
bool VectorFileDataGenerator::gotoStart() {
    m_logger.refreshCachedLogLevel();
    TELVARO_TRACE_SCOPE(m_logger, "MachineLearning::VectorFileDataGenerator::gotoStart");
    m_uiPatternCounter = 0;
    m_bHasInput = false;
    m_bHasTarget = false;
    if (!m_pEntityToReset.isNull() && !m_pEntityToReset->reset()) {
        Assertion(false, "m_pEntityToReset.isNull() || m_pEntityToReset->reset()", __FILE__, __LINE__);
        return false;
    }
    if (m_in.is_open()) {
        // Clears the eof and fail bits left by the previous pass, because seekg would not move a
        // failed stream.
        m_in.clear();
        m_in.seekg(0);
        return true;
    }
    TELVARO_LOG_DEBUG(m_logger, "Opening file " << m_strFileName);
    // A retry after a failed open behaves like a first open.
    m_in.clear();
    m_in.open(m_strFileName.c_str(), std::ios_base::in);
    if (m_in.fail()) {
        TELVARO_LOG_ERROR(m_logger, "MachineLearning::VectorFileDataGenerator::gotoStart"
                                        << " : failed to open file " << m_strFileName << " for reading"
                                        << m_in.refusalSuffix());
        return false;
    }
    return true;
}

// Reads one line in pieces of cLINE_PIECE. When getline fills a piece without reaching a line
// feed, it sets failbit with gcount equal to size - 1; that bit is cleared and reading continues.
// A line over m_uiMaxLineLength drops what was gathered but is still read to its end, so the next
// call starts at the next line.
VectorFileDataGenerator::LineStatus VectorFileDataGenerator::readBoundedLine() {
    m_strLine.clear();
    char piece[cLINE_PIECE];
    bool bTooLong = false;
    bool bAny = false;
    for (;;) {
        m_in.getline(piece, sizeof(piece));
        const std::size_t uiCount = static_cast<std::size_t>(m_in.gcount());
        const bool bFail = m_in.fail();
        const bool bEof = m_in.eof();
        bool bMore = false;
        std::size_t uiChars = 0;
        if (bFail && !bEof && uiCount == sizeof(piece) - 1) {
            // The piece is full and the line goes on.
            m_in.clear(m_in.rdstate() & ~std::ios_base::failbit);
            uiChars = uiCount;
            bMore = true;
        } else if (bFail) {
            // Nothing more to read; failbit stays (the pass is at its end).
            if (!bAny) return LINE_END;
        } else {
            // gcount includes the line feed that was extracted. For example, "abc\n" gives 4 and
            // stores 3; a last line "abc" without a line feed sets eof, gives 3 and stores 3.
            uiChars = bEof ? uiCount : uiCount - 1;  // without the line feed
        }
        bAny = true;
        if (!bTooLong) {
            if (m_strLine.size() + uiChars > m_uiMaxLineLength) {
                bTooLong = true;
                m_strLine.clear();
                m_strLine.shrink_to_fit();
            } else {
                m_strLine.append(piece, uiChars);
            }
        }
        if (!bMore) break;
    }
    return bTooLong ? LINE_TOO_LONG : LINE_OK;
}

// Returns how many vectors were read, from 0 to 2. When the fast path fails on either vector, the
// whole line is parsed again from its start by DoubleVector::read. Text after the second vector is
// ignored by both paths.
int VectorFileDataGenerator::parseLine() {
    const char* p = m_strLine.c_str();
    const char* const pEnd = p + m_strLine.size();
    if (fastReadVector(p, pEnd, m_vInput)) {
        if (fastReadVector(p, pEnd, m_vTarget)) return 2;
    }
    std::istringstream parser(m_strLine);
    if (!m_vInput.read(parser)) return 0;
    if (!m_vTarget.read(parser)) return 1;
    return 2;
}

bool VectorFileDataGenerator::readLine() {
    TELVARO_TRACE_SCOPE(m_logger, "MachineLearning::VectorFileDataGenerator::readLine");
    // Cleared first, so every early return below leaves no pattern.
    m_bHasInput = false;
    m_bHasTarget = false;
    bool bReset = false;
    LineStatus status = readBoundedLine();
    if (status == LINE_END) return false;
    // Any number of "reset" lines mark the next pattern.
    while (status == LINE_OK && m_strLine == cRESET_LINE) {
        bReset = true;
        status = readBoundedLine();
        // "reset" lines at the end of the file produce no pattern, and their reset is dropped.
        if (status == LINE_END) return false;
    }
    // Counts pattern lines, including long or unparsable ones, but not "reset" lines. In
    // "reset\n(1) (0)\n" the pattern line is number 1.
    ++m_uiPatternCounter;
    if (status == LINE_TOO_LONG) {
        TELVARO_LOG_WARN(m_logger, "MachineLearning::VectorFileDataGenerator::readLine"
                                       << " : line " << m_uiPatternCounter << " of file " << m_strFileName
                                       << " is longer than " << m_uiMaxLineLength << " bytes. Ignoring");
        // Returns with no input, so generateNext goes on to the next line.
        return false;
    }
    const int iParsed = parseLine();
    if (iParsed == 0) {
        TELVARO_LOG_WARN(m_logger, "MachineLearning::VectorFileDataGenerator::readLine"
                                       << " : failed to parse line " << m_uiPatternCounter << " of file "
                                       << m_strFileName << ". Ignoring");
        return false;
    }
    // The input flag is set before the target check, so a line whose target cannot be read still
    // ends generateNext's loop and is delivered with its input only; the entity is not reset in
    // that case.
    m_bHasInput = true;
    if (iParsed == 1) {
        TELVARO_LOG_WARN(m_logger, "MachineLearning::VectorFileDataGenerator::readLine"
                                       << " : failed to read target from line " << m_uiPatternCounter
                                       << ". Ignoring");
        return false;
    }
    // An empty target, written "()", gives an input-only pattern.
    if (!m_vTarget.empty()) m_bHasTarget = true;
    // The reset runs only for a fully parsed pattern. generateNext ignores readLine's result, so a
    // failed reset does not stop the pattern from being delivered.
    if (bReset && !m_pEntityToReset.isNull()) return m_pEntityToReset->reset();
    return true;
}

bool VectorFileDataGenerator::generateNext() {
    TELVARO_TRACE_SCOPE(m_logger, "MachineLearning::VectorFileDataGenerator::generateNext");
    // Without an open stream, because gotoStart was not called or failed, there is no pattern.
    if (!m_in.is_open()) {
        m_bHasInput = false;
        m_bHasTarget = false;
        return false;
    }
    // Lines without an input are skipped until one has an input or the stream has failed; the
    // result is whether the last line read gave an input.
    return PatternReader::readUntilInput(&m_bHasInput, [this] { readLine(); }, [this] { return atEnd(); });
}

// readBoundedLine leaves failbit set at the end of a pass, and gotoStart clears it. A failed open
// also leaves it set, so atEnd is true then.
bool VectorFileDataGenerator::atEnd() const { return m_in.fail(); }

// Returns false when the last line read gave no input, leaving out_vInput untouched.
bool VectorFileDataGenerator::getInput(DoubleVector& out_vInput) {
    return PatternReader::copyIfPresent(m_bHasInput, m_vInput, out_vInput);
}

bool VectorFileDataGenerator::getTarget(DoubleVector& out_vTarget) {
    return PatternReader::copyIfPresent(m_bHasTarget, m_vTarget, out_vTarget);
}

std::ostream& VectorFileDataGenerator::dumpStatus(std::ostream& os) {
    // The vectors appear only when the logger is enabled for DEBUG.
    return PatternReader::writeStatus(os, m_uiPatternCounter, m_logger.isEnabledFor(DEBUG_LOG_LEVEL), m_vInput,
                                      m_vTarget);
}

namespace {
// Registered during static initialisation, so the generator can be archived through a
// DataGenerator pointer.
struct RegisterBases {
    RegisterBases() { boost::serialization::void_cast_register<VectorFileDataGenerator, DataGenerator>(); }
} s_registerBases;
} // namespace

// Explicit instantiations for the polymorphic archives only.
template void VectorFileDataGenerator::serialize(boost::archive::polymorphic_iarchive&, const unsigned int);
template void VectorFileDataGenerator::serialize(boost::archive::polymorphic_oarchive&, const unsigned int);

} // namespace MachineLearning
} // namespace Telvaro

// Export code that lets the type be created by name when loaded through a base pointer.
BOOST_CLASS_EXPORT_IMPLEMENT(Telvaro::MachineLearning::VectorFileDataGenerator)
