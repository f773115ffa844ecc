// Split files and the chunked file reader.
#include <telvaro/MLHelpers.h>

#include <telvaro/Logger.h>

#include <algorithm>
#include <cstring>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.ml.Helpers")

namespace Telvaro {
namespace MachineLearning {

namespace {

// Bytes in one MiB, used to turn the writer's piece limit into bytes.
const std::uint64_t cMIB = 1048576;
const char cHEADER_KEY[] = "NumberOfSplitFiles=";
// Length without the terminating null, used to match the key and skip past it in the header line.
const std::size_t cHEADER_KEY_LENGTH = sizeof(cHEADER_KEY) - 1;
// A description is three short lines; this bounds what a bad one costs.
const std::size_t cMAX_DESCRIPTION_BYTES = 1u << 20;

} // namespace

// Builds base.N from the current piece number, so base "data.bin" at piece 3 gives "data.bin.3".
// The stream is emptied and its flags cleared first so names do not pile up.
std::string SplitFileImpl::pieceName() {
    m_pieceName.str(std::string());
    m_pieceName.clear();
    m_pieceName << m_strBaseName << '.' << m_uiPiece;
    return m_pieceName.str();
}

// ---------------------------------------------------------------------------
// SplitFileWriter

SplitFileWriter::SplitFileWriter(unsigned long in_uiMaxPieceMiB)
    : m_uiMaxPieceMiB(in_uiMaxPieceMiB), m_uiBytesInPiece(0), m_bOpen(false) {}

SplitFileWriter::SplitFileWriter(const char* in_szName, unsigned long in_uiMaxPieceMiB)
    : m_uiMaxPieceMiB(in_uiMaxPieceMiB), m_uiBytesInPiece(0), m_bOpen(false) {
    open(in_szName, std::ios_base::out);
}

SplitFileWriter::~SplitFileWriter() {
    if (m_bOpen) SplitFileWriter::close();
}

// Starts a new split set at piece 1, always adding output mode to the requested mode. The base
// name itself is written only by close, which puts the description there.
void SplitFileWriter::open(const char* in_szName, int in_iMode) {
    if (m_stream.is_open()) m_stream.close();
    m_uiPiece = 1;
    m_strBaseName = in_szName ? in_szName : "";
    m_iMode = in_iMode | std::ios_base::out;
    m_uiBytesInPiece = 0;
    m_bOpen = true;
    const std::string strPiece = pieceName();
    m_stream.clear();
    m_stream.open(strPiece.c_str(), static_cast<std::ios_base::openmode>(m_iMode));
    if (m_stream.fail()) TELVARO_LOG_ERROR(*fileScopeLogger(), "Failed to open for output file " << strPiece);
}

bool SplitFileWriter::write(const char* in_pData, unsigned long in_uiLength) {
    if (!m_bOpen) {
        TELVARO_LOG_ERROR(*fileScopeLogger(), "Split file written before it was opened");
        m_stream.setstate(std::ios_base::failbit);
        return false;
    }
    // The limit is checked before writing, so a piece can exceed it by the write that crosses it.
    // Example: with a 1 MiB limit and 600 KiB writes, piece 1 ends at 1200 KiB and the third write
    // opens piece 2.
    if (m_uiBytesInPiece > m_uiMaxPieceMiB * cMIB) {
        ++m_uiPiece;
        m_stream.close();
        const std::string strPiece = pieceName();
        m_stream.clear();
        m_stream.open(strPiece.c_str(), static_cast<std::ios_base::openmode>(m_iMode));
        if (m_stream.fail()) {
            TELVARO_LOG_ERROR(*fileScopeLogger(), "Failed to open for output file " << strPiece);
            return false;
        }
        m_uiBytesInPiece = 0;
    }
    m_stream.write(in_pData, static_cast<std::streamsize>(in_uiLength));
    if (m_stream.fail()) {
        TELVARO_LOG_ERROR(*fileScopeLogger(), "Error writing to file " << m_pieceName.str());
        return false;
    }
    // Counted only after a successful write, so the next-piece test sees only data actually
    // written.
    m_uiBytesInPiece += in_uiLength;
    return true;
}

// Closes the last piece, then overwrites the base name with the description the reader parses:
// comment lines, then NumberOfSplitFiles= with the last piece number, which is the piece count.
// Repeated calls write it only once.
void SplitFileWriter::close() {
    m_stream.close();
    if (!m_bOpen) return;
    m_bOpen = false;
    m_stream.clear();
    m_stream.open(m_strBaseName.c_str(), std::ios_base::out | std::ios_base::trunc);
    m_stream << "# Telvaro Split format description\n"
             << "# NumberOfSplitFiles=XXX\n"
             << cHEADER_KEY << m_uiPiece << "\n";
    m_stream.close();
}

// ---------------------------------------------------------------------------
// SplitFileReader

SplitFileReader::SplitFileReader() : m_uiPieces(0), m_uiLastCount(0) {}

SplitFileReader::SplitFileReader(const char* in_szName) : m_uiPieces(0), m_uiLastCount(0) {
    open(in_szName, std::ios_base::in);
}

// Reads the description at the base name, parses the piece count, then opens piece 1. Each failure
// before piece 1 opens logs, sets failbit and leaves m_uiPieces at 0.
void SplitFileReader::open(const char* in_szName, int in_iMode) {
    const std::string strName = in_szName ? in_szName : "";
    if (m_stream.is_open()) m_stream.close();
    m_stream.clear();
    m_uiPieces = 0;
    m_uiLastCount = 0;

    // The description: comment lines, then the header line.
    std::string strHeader;
    bool bHeader = false;
    {
        RegularInFileStream description(strName.c_str(), std::ios_base::in | std::ios_base::binary);
        std::string strText;
        // A path that exists but is not a regular file is refused outright.
        if (description.openFoundNoRegularFile()) {
            TELVARO_LOG_ERROR(*fileScopeLogger(), "Error reading header of file " << strName
                                                      << description.refusalSuffix());
            m_stream.setstate(std::ios_base::failbit);
            return;
        }
        if (description) {
            char buffer[4096];
            // Reads in 4 KiB blocks and stops once the text passes the limit. Such text is not
            // parsed, so an oversized description fails as a missing header.
            while (description && strText.size() <= cMAX_DESCRIPTION_BYTES) {
                description.read(buffer, sizeof(buffer));
                strText.append(buffer, static_cast<std::size_t>(description.gcount()));
            }
        }
        if (strText.size() <= cMAX_DESCRIPTION_BYTES) {
            std::size_t pos = 0;
            while (pos < strText.size()) {
                const std::size_t end = strText.find('\n', pos);
                const std::size_t lineEnd = end == std::string::npos ? strText.size() : end;
                // The first line not starting with '#' is the header, so a blank line becomes an
                // empty header and fails. The file written by close yields "NumberOfSplitFiles=N".
                if (strText[pos] != '#') {
                    strHeader = strText.substr(pos, lineEnd - pos);
                    bHeader = true;
                    break;
                }
                pos = lineEnd + 1;
            }
        }
    }
    if (!bHeader || strHeader.compare(0, cHEADER_KEY_LENGTH, cHEADER_KEY) != 0) {
        TELVARO_LOG_ERROR(*fileScopeLogger(),
                          "Error reading header of file " << strName << ". Expecting NumberOfSplitFiles=XXX");
        m_stream.setstate(std::ios_base::failbit);
        return;
    }
    // Skips spaces and tabs after '=', then reads digits up to the first non-digit and ignores the
    // rest. Example: "NumberOfSplitFiles= 12abc" gives 12.
    std::size_t i = cHEADER_KEY_LENGTH;
    while (i < strHeader.size() && (strHeader[i] == ' ' || strHeader[i] == '\t')) ++i;
    std::uint64_t uiCount = 0;
    bool bDigits = false;
    bool bTooLarge = false;
    for (; i < strHeader.size() && strHeader[i] >= '0' && strHeader[i] <= '9'; ++i) {
        bDigits = true;
        uiCount = uiCount * 10 + static_cast<std::uint64_t>(strHeader[i] - '0');
        // Sets the flag once the count passes cMAX_PIECES.
        if (uiCount > cMAX_PIECES) bTooLarge = true;
    }
    if (!bDigits) {
        TELVARO_LOG_ERROR(*fileScopeLogger(), "Error reading XXX in NumberOfSplitFiles=XXX. XXX has  to be a valid "
                                              "integer. Current file is "
                                                  << strName);
        m_stream.setstate(std::ios_base::failbit);
        return;
    }
    if (uiCount == 0) {
        TELVARO_LOG_ERROR(*fileScopeLogger(), "Number of split files has to be greater than 1 in file " << strName);
        m_stream.setstate(std::ios_base::failbit);
        return;
    }
    if (bTooLarge) {
        TELVARO_LOG_ERROR(*fileScopeLogger(), "Number of split files in file " << strName << " is above "
                                                                              << cMAX_PIECES);
        m_stream.setstate(std::ios_base::failbit);
        return;
    }
    m_uiPieces = uiCount;
    m_uiPiece = 1;
    m_strBaseName = strName;
    m_iMode = in_iMode | std::ios_base::in;
    const std::string strPiece = pieceName();
    m_stream.open(strPiece.c_str(), static_cast<std::ios_base::openmode>(m_iMode));
    if (m_stream.fail())
        TELVARO_LOG_ERROR(*fileScopeLogger(), "Failed to open for input file " << strPiece << m_stream.refusalSuffix());
}

// Fills the buffer from the current piece and, on reaching its end, continues in the next piece;
// one call crosses at most one piece boundary. m_uiLastCount holds how many bytes arrived.
bool SplitFileReader::read(char* out_pData, unsigned long in_uiLength) {
    if (!m_stream.is_open()) {
        TELVARO_LOG_ERROR(*fileScopeLogger(), "Split file read before it was opened");
        m_stream.setstate(std::ios_base::failbit);
        m_uiLastCount = 0;
        return false;
    }
    m_stream.read(out_pData, static_cast<std::streamsize>(in_uiLength));
    const std::uint64_t uiRead = static_cast<std::uint64_t>(m_stream.gcount());
    if (uiRead == in_uiLength) {
        m_uiLastCount = in_uiLength;
        return true;
    }
    if (!m_stream.eof()) {
        TELVARO_LOG_ERROR(*fileScopeLogger(), "Error reading from file " << m_pieceName.str());
        return false;
    }
    m_uiLastCount = uiRead;
    // A short read on the last piece is the end of the data. It is reported as success, with
    // m_uiLastCount below the request.
    if (m_uiPiece >= m_uiPieces) return true;
    ++m_uiPiece;
    m_stream.close();
    const std::string strPiece = pieceName();
    m_stream.clear();
    m_stream.open(strPiece.c_str(), static_cast<std::ios_base::openmode>(m_iMode));
    if (m_stream.fail()) {
        TELVARO_LOG_ERROR(*fileScopeLogger(), "Failed to open for input file " << strPiece << m_stream.refusalSuffix());
        return false;
    }
    // Example: a 100-byte request with 40 bytes left in piece 1 reads those 40 there and the
    // remaining 60 from piece 2.
    const std::uint64_t uiMissing = in_uiLength - uiRead;
    m_stream.read(out_pData + uiRead, static_cast<std::streamsize>(uiMissing));
    if (static_cast<std::uint64_t>(m_stream.gcount()) != uiMissing) {
        if (m_stream.eof())
            TELVARO_LOG_ERROR(*fileScopeLogger(),
                              "EOF following just opening the file in a split file scheme. This is not supported yet");
        return false;
    }
    m_uiLastCount = in_uiLength;
    return true;
}

// ---------------------------------------------------------------------------
// ByChunkFileReader

ByChunkFileReader::ByChunkFileReader(unsigned long in_uiChunkSize)
    : m_uiChunkSize(in_uiChunkSize), m_uiHeld(0), m_uiPosition(0), m_uiLastCount(0), m_buffer(in_uiChunkSize, 0) {}

ByChunkFileReader::ByChunkFileReader(const char* in_szName, unsigned long in_uiChunkSize)
    : ByChunkFileReader(in_uiChunkSize) {
    open(in_szName, std::ios_base::in);
}

void ByChunkFileReader::open(const char* in_szName, int in_iMode) {
    m_strFileName = in_szName ? in_szName : "";
    m_stream.clear();
    m_stream.open(m_strFileName.c_str(), static_cast<std::ios_base::openmode>(in_iMode) | std::ios_base::in);
    if (m_stream.fail())
        TELVARO_LOG_ERROR(*fileScopeLogger(), "Failed to open for input file " << m_strFileName
                                                                               << m_stream.refusalSuffix());
}

// Serves bytes from the held chunk first, then refills one whole chunk and takes the rest from it.
// The buffered part is taken in full before any refill, so a refill only replaces an exhausted
// buffer.
bool ByChunkFileReader::read(char* out_pData, unsigned long in_uiLength) {
    const std::uint64_t uiFromBuffer = std::min<std::uint64_t>(in_uiLength, m_uiHeld - m_uiPosition);
    if (uiFromBuffer) std::memcpy(out_pData, m_buffer.data() + m_uiPosition, uiFromBuffer);
    m_uiLastCount = uiFromBuffer;
    m_uiPosition += uiFromBuffer;
    if (uiFromBuffer == in_uiLength) return true;
    // At end of file, the short count in m_uiLastCount is the answer, still reported as success.
    if (m_stream.eof()) return true;
    if (!m_stream.is_open()) {
        TELVARO_LOG_ERROR(*fileScopeLogger(), "Fail to read in file " << m_strFileName);
        m_stream.setstate(std::ios_base::failbit);
        return false;
    }
    m_stream.read(m_buffer.data(), static_cast<std::streamsize>(m_uiChunkSize));
    const std::uint64_t uiRead = static_cast<std::uint64_t>(m_stream.gcount());
    if (m_stream.fail() && !m_stream.eof()) {
        TELVARO_LOG_ERROR(*fileScopeLogger(), "Fail to read in file " << m_strFileName);
        return false;
    }
    m_uiHeld = uiRead;
    m_uiPosition = 0;
    // Example: a fully held 4096-byte chunk at position 4000 and a 200-byte request. 96 bytes come
    // from the old chunk, and after the refill 104 more are copied, leaving the position at 104.
    const std::uint64_t uiRest = in_uiLength - uiFromBuffer;
    // The remainder must fit in the single new chunk, so a request longer than a chunk, or one
    // whose remainder runs past the file's end, fails here.
    if (uiRest > m_uiHeld) {
        TELVARO_LOG_ERROR(*fileScopeLogger(), "We do not support yet reading block bigger than  chunk size. Current "
                                              "read operation is "
                                                  << in_uiLength << " bytes. Size of chunk is: " << m_uiHeld);
        m_stream.setstate(std::ios_base::failbit);
        return false;
    }
    std::memcpy(out_pData + uiFromBuffer, m_buffer.data(), uiRest);
    m_uiLastCount = in_uiLength;
    m_uiPosition = uiRest;
    return true;
}

// The end is reached only when the stream is at its end and no buffered byte is left to hand out.
bool ByChunkFileReader::eof() const { return m_stream.eof() && m_uiPosition >= m_uiHeld; }

// A failbit caused by end of file counts as failure only once the buffer is drained too.
bool ByChunkFileReader::fail() const { return m_stream.fail() && (!m_stream.eof() || eof()); }

} // namespace MachineLearning
} // namespace Telvaro
