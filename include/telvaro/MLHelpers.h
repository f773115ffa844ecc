// File streams for large learning-data files, behind one small interface:
//
//   SplitFileWriter w("data.bin", 100);      // pieces of about 100 MiB
//   w.write(p, n); ... w.close();            // data.bin.1, data.bin.2, ... + data.bin
//   SplitFileReader r("data.bin");           // reads the pieces as one stream
//   ByChunkFileReader c("data.bin", 65536);  // a plain file through a buffer
//
// A split file is its pieces (the base name, '.', the piece number from 1;
// cut only between two writes) and a description file under the base name:
//
//   # Telvaro Split format description
//   # NumberOfSplitFiles=XXX
//   NumberOfSplitFiles=<N>
//
// The writer writes the description when closed and, if it was not
// closed, when destroyed.  The reader refuses a description naming more
// pieces than cMAX_PIECES.  Errors are logged at ERROR on
// "voxmantle.ml.Helpers" and set the stream's failure flag.  Not locked.
#ifndef TELVARO_MLHELPERS_H
#define TELVARO_MLHELPERS_H

#include <cstdint>
#include <telvaro/MLRegularInFile.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace Telvaro {
namespace MachineLearning {

class SimplifiedFileStream {
public:
    virtual ~SimplifiedFileStream() {}
    virtual void open(const char* in_szName, int in_iMode) = 0;
    virtual bool is_open() = 0;
    virtual bool good() const = 0;
    virtual bool eof() const = 0;
    virtual bool fail() const = 0;
    virtual bool bad() const = 0;
    virtual void close() = 0;
};

template <class FileStream>
class SimplifiedFileStreamImpl : public virtual SimplifiedFileStream {
public:
    void open(const char* in_szName, int in_iMode) override {
        m_stream.open(in_szName, static_cast<std::ios_base::openmode>(in_iMode) | defaultMode());
    }
    bool is_open() override { return m_stream.is_open(); }
    bool good() const override { return m_stream.good(); }
    bool eof() const override { return m_stream.eof(); }
    bool fail() const override { return m_stream.fail(); }
    bool bad() const override { return m_stream.bad(); }
    void close() override { m_stream.close(); }

    FileStream& stream() { return m_stream; }

protected:
    static std::ios_base::openmode defaultMode();
    FileStream m_stream;
};

template <>
inline std::ios_base::openmode SimplifiedFileStreamImpl<RegularInFileStream>::defaultMode() {
    return std::ios_base::in;
}
template <>
inline std::ios_base::openmode SimplifiedFileStreamImpl<std::ofstream>::defaultMode() {
    return std::ios_base::out;
}

class SplitFileImpl {
protected:
    SplitFileImpl() : m_uiPiece(0), m_iMode(0) {}
    // base name + "." + piece number
    std::string pieceName();

    std::uint64_t m_uiPiece;
    int m_iMode;
    std::string m_strBaseName;
    std::ostringstream m_pieceName;
};

class SplitFileWriter : public virtual SimplifiedFileStream,
                        public SimplifiedFileStreamImpl<std::ofstream>,
                        protected SplitFileImpl {
public:
    explicit SplitFileWriter(unsigned long in_uiMaxPieceMiB);
    SplitFileWriter(const char* in_szName, unsigned long in_uiMaxPieceMiB);
    // Closes as close() does when the writer is still open.
    ~SplitFileWriter() override;

    void open(const char* in_szName, int in_iMode) override;
    bool write(const char* in_pData, unsigned long in_uiLength);
    // Closes the last piece and writes the description file.
    void close() override;

    std::uint64_t getPieceCount() const { return m_uiPiece; }

private:
    std::uint64_t m_uiMaxPieceMiB;
    std::uint64_t m_uiBytesInPiece;
    bool m_bOpen;
};

class SplitFileReader : public virtual SimplifiedFileStream,
                        public SimplifiedFileStreamImpl<RegularInFileStream>,
                        protected SplitFileImpl {
public:
    // A description naming more pieces is refused.
    static const std::uint64_t cMAX_PIECES = 1000000;

    SplitFileReader();
    explicit SplitFileReader(const char* in_szName);

    void open(const char* in_szName, int in_iMode) override;
    bool read(char* out_pData, unsigned long in_uiLength);
    std::uint64_t gcount() const { return m_uiLastCount; }
    std::uint64_t getPieceCount() const { return m_uiPieces; }

private:
    std::uint64_t m_uiPieces;
    std::uint64_t m_uiLastCount;
};

class ByChunkFileReader : public virtual SimplifiedFileStream, public SimplifiedFileStreamImpl<RegularInFileStream> {
public:
    explicit ByChunkFileReader(unsigned long in_uiChunkSize);
    ByChunkFileReader(const char* in_szName, unsigned long in_uiChunkSize);

    void open(const char* in_szName, int in_iMode) override;
    bool read(char* out_pData, unsigned long in_uiLength);
    std::uint64_t gcount() const { return m_uiLastCount; }
    bool good() const override { return !fail(); }
    bool eof() const override;
    bool fail() const override;

private:
    std::uint64_t m_uiChunkSize;
    std::uint64_t m_uiHeld;
    std::uint64_t m_uiPosition;
    std::uint64_t m_uiLastCount;
    std::string m_strFileName;
    std::vector<char> m_buffer;
};

} // namespace MachineLearning
} // namespace Telvaro

#endif
