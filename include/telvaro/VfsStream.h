// Buffered standard streams over a VirtualFileSystem::File.
//
// VfsFileBuf behaves like the standard file buffer (lazy buffers, one-way
// switching between input and output, putback, code conversion through the
// imbued locale, sync, setbuf, seeks), but its bytes come from and go to a
// file opened through a VirtualFileSystem, so one reader serves a directory
// tree and an archive alike.  No system descriptor is held (fd() is -1) and
// the file is never mapped.
//
// Open modes: the mode with ate and binary removed must be one of
//   in                -> O_RDONLY
//   out, out|trunc    -> O_WRONLY|O_CREAT|O_TRUNC
//   out|app           -> O_WRONLY|O_CREAT|O_APPEND
//   in|out            -> O_RDWR
//   in|out|trunc      -> O_RDWR|O_CREAT|O_TRUNC
// Anything else fails without asking the file system.
//
// Seeks by a non-zero offset need binary mode and a constant-width code
// conversion; offset 0 from any direction and seekpos always work.
//
// Nothing here locks: a buffer or stream is used by one thread at a time.
// The buffer keeps its file system alive through its handle.
#ifndef TELVARO_VFSSTREAM_H
#define TELVARO_VFSSTREAM_H

#include <telvaro/VirtualFileSystem.h>

#include <cstddef>
#include <cstring>
#include <ios>
#include <istream>
#include <limits>
#include <locale>
#include <new>
#include <ostream>
#include <streambuf>

namespace Telvaro {

// The low-level file part of the buffer: the open-mode table and the byte
// operations on the current file.
class VfsFileBufImpl {
public:
    explicit VfsFileBufImpl(const TSHandle<VirtualFileSystem>& in_hFileSystem);
    VfsFileBufImpl(const VfsFileBufImpl&) = delete;
    VfsFileBufImpl& operator=(const VfsFileBufImpl&) = delete;

    bool _M_open(const char* in_szPath, int in_iMode, long in_lProtection);
    bool _M_open(const char* in_szPath, int in_iMode) { return _M_open(in_szPath, in_iMode, 0666); }
    // Opening from a system descriptor is not supported.
    bool _M_open(int, int) { return false; }
    bool _M_close();

    // Bytes read (0 at the end), or -1.  A count outside [-1, n] from the
    // file is reported as -1.
    long _M_read(char* in_pBuffer, long in_lCount);
    // True only when all in_lCount bytes were written by one call.
    bool _M_write(char* in_pBuffer, long in_lCount);
    // in_iDir is std::ios_base::beg, cur or end; new position or -1.
    long _M_seek(long in_lOffset, int in_iDir);
    long _M_file_size();

    void* _M_mmap(long, long) { return nullptr; }
    void _M_unmap(void*, long) {}
    long _M_get_offset(char* in_pFirst, char* in_pLast) { return in_pLast - in_pFirst; }
    bool _M_in_binary_mode() const { return (m_iOpenMode & std::ios_base::binary) != 0; }

    bool isOpen() const { return m_bIsOpen; }
    int getFileId() const { return m_iFileId; }
    int getOpenMode() const { return m_iOpenMode; }
    const TSHandle<VirtualFileSystem>& getVirtualFileSystem() const { return m_hFileSystem; }
    VirtualFileSystem::File* getFile() const { return m_pFile.get(); }

    // Maps an open mode to the file system's flags and whether the
    // protection bits are passed; false when the mode has no row.
    static bool mapOpenMode(int in_iMode, int& out_iFlags, bool& out_bCreates);

    static const long _M_page_size = 4096;

private:
    TSHandle<VirtualFileSystem> m_hFileSystem;
    ManagedHandle<VirtualFileSystem::File, TSReferenceCount> m_pFile;
    int m_iFileId;
    int m_iOpenMode;
    bool m_bIsOpen;
    bool m_bShouldClose;
};

template <class CharT, class Traits = std::char_traits<CharT> >
class VfsFileBuf : public std::basic_streambuf<CharT, Traits> {
public:
    typedef CharT char_type;
    typedef Traits traits_type;
    typedef typename Traits::int_type int_type;
    typedef typename Traits::pos_type pos_type;
    typedef typename Traits::off_type off_type;
    typedef typename Traits::state_type state_type;
    typedef std::codecvt<CharT, char, state_type> codecvt_type;

    explicit VfsFileBuf(const TSHandle<VirtualFileSystem>& in_hFileSystem);
    ~VfsFileBuf() override;
    VfsFileBuf(const VfsFileBuf&) = delete;
    VfsFileBuf& operator=(const VfsFileBuf&) = delete;

    VfsFileBuf* open(const char* in_szPath, int in_iMode);
    VfsFileBuf* open(const char* in_szPath, int in_iMode, long in_lProtection);
    VfsFileBuf* open(int, int) { return nullptr; }
    VfsFileBuf* close();

    bool is_open() const { return m_base.isOpen(); }
    int fd() const { return -1; }
    const TSHandle<VirtualFileSystem>& getVirtualFileSystem() const { return m_base.getVirtualFileSystem(); }
    // The file of the last open that reached the file system (closed after
    // close()); null before that and after an open the file system refused.
    VirtualFileSystem::File* getFile() const { return m_base.getFile(); }

protected:
    std::basic_streambuf<CharT, Traits>* setbuf(char_type* in_pBuffer, std::streamsize in_iSize) override;
    pos_type seekoff(off_type in_off, std::ios_base::seekdir in_dir,
                     std::ios_base::openmode in_which = std::ios_base::in | std::ios_base::out) override;
    pos_type seekpos(pos_type in_pos,
                     std::ios_base::openmode in_which = std::ios_base::in | std::ios_base::out) override;
    int sync() override;
    std::streamsize showmanyc() override;
    int_type underflow() override;
    int_type pbackfail(int_type in_c = Traits::eof()) override;
    int_type overflow(int_type in_c = Traits::eof()) override;
    void imbue(const std::locale& in_locale) override;

private:
    enum { s_kPutbackSize = 8 };
    // The default buffer is the smallest multiple of the page size that
    // holds at least this many characters.
    enum { s_kMinBufferChars = 4096 };

    void setCodecvt(const std::locale& in_locale);
    bool allocateBuffers();
    void freeBuffers();
    bool ensureExtBuffer();
    bool switchToInputMode();
    bool switchToOutputMode();
    // Leaves input, putback and output mode (flushing pending output) and
    // error mode; false when the flush failed.
    bool leaveModes();
    void enterErrorMode();
    void leavePutbackMode();
    bool flushRange(const char_type* in_pBegin, const char_type* in_pEnd);
    bool writeUnshift();
    // Byte position of the next character to read, -1 when unknown.
    long inputBytePosition();
    int_type refillNoConv();
    int_type refillConv();
    int encodingWidth() const { return m_bAlwaysNoconv ? 1 : m_iWidth; }

    VfsFileBufImpl m_base;

    // Internal (character) buffer.
    char_type* m_pIntBuf;
    char_type* m_pIntBufEnd;
    bool m_bIntBufOwned;
    std::size_t m_uiIntBufRequested; // 0: default size

    // External (byte) buffer, used only with a converting facet.
    char* m_pExtBuf;
    char* m_pExtBufEnd;
    char* m_pExtNext; // first byte not yet converted
    char* m_pExtEnd;  // end of the bytes read

    bool m_bInInputMode;
    bool m_bInOutputMode;
    bool m_bInErrorMode;
    bool m_bInPutbackMode;

    // Main get area while the putback area is in use.
    char_type* m_pSavedEback;
    char_type* m_pSavedGptr;
    char_type* m_pSavedEgptr;
    char_type m_putbackBuf[s_kPutbackSize];
    // Last character of the previous get area, for a putback right after a refill.
    char_type m_lastChar;
    bool m_bHaveLastChar;

    state_type m_state;
    state_type m_stateAtBufStart;

    const codecvt_type* m_pCodecvt;
    int m_iWidth;
    int m_iMaxWidth;
    bool m_bAlwaysNoconv;
};

// What the input and output streams share: a VfsFileBuf of their own, opened
// with the stream's own mode bit (StreamMode) added to the mode asked for.
template <class Stream, std::ios_base::openmode StreamMode>
class VfsStreamBase : public Stream {
public:
    typedef typename Stream::char_type char_type;
    typedef typename Stream::traits_type traits_type;
    typedef VfsFileBuf<char_type, traits_type> buf_type;

    explicit VfsStreamBase(const TSHandle<VirtualFileSystem>& in_hFileSystem)
        : Stream(nullptr), m_buf(in_hFileSystem) {
        this->init(&m_buf);
    }
    VfsStreamBase(const TSHandle<VirtualFileSystem>& in_hFileSystem, const char* in_szPath, int in_iMode = StreamMode)
        : Stream(nullptr), m_buf(in_hFileSystem) {
        this->init(&m_buf);
        open(in_szPath, in_iMode);
    }
    VfsStreamBase(const TSHandle<VirtualFileSystem>& in_hFileSystem, const char* in_szPath, int in_iMode,
                  long in_lProtection)
        : Stream(nullptr), m_buf(in_hFileSystem) {
        this->init(&m_buf);
        if (!m_buf.open(in_szPath, in_iMode | StreamMode, in_lProtection)) this->setstate(std::ios_base::failbit);
    }
    // Opening from a system descriptor is not supported: never open, failbit set.
    VfsStreamBase(const TSHandle<VirtualFileSystem>& in_hFileSystem, int in_iId, int in_iMode)
        : Stream(nullptr), m_buf(in_hFileSystem) {
        this->init(&m_buf);
        if (!m_buf.open(in_iId, in_iMode)) this->setstate(std::ios_base::failbit);
    }
    VfsStreamBase(const VfsStreamBase&) = delete;
    VfsStreamBase& operator=(const VfsStreamBase&) = delete;

    buf_type* rdbuf() const { return const_cast<buf_type*>(&m_buf); }
    bool is_open() const { return m_buf.is_open(); }
    void open(const char* in_szPath, int in_iMode = StreamMode) {
        if (!m_buf.open(in_szPath, in_iMode | StreamMode)) this->setstate(std::ios_base::failbit);
    }
    void close() {
        if (!m_buf.close()) this->setstate(std::ios_base::failbit);
    }
    const TSHandle<VirtualFileSystem>& getVirtualFileSystem() const { return m_buf.getVirtualFileSystem(); }
    VirtualFileSystem::File* getFile() const { return m_buf.getFile(); }

private:
    buf_type m_buf;
};

template <class CharT, class Traits = std::char_traits<CharT> >
class basic_vfsistream : public VfsStreamBase<std::basic_istream<CharT, Traits>, std::ios_base::in> {
public:
    using VfsStreamBase<std::basic_istream<CharT, Traits>, std::ios_base::in>::VfsStreamBase;
};

template <class CharT, class Traits = std::char_traits<CharT> >
class basic_vfsostream : public VfsStreamBase<std::basic_ostream<CharT, Traits>, std::ios_base::out> {
public:
    using VfsStreamBase<std::basic_ostream<CharT, Traits>, std::ios_base::out>::VfsStreamBase;
};

typedef basic_vfsistream<char> vfsistream;
typedef basic_vfsostream<char> vfsostream;

// ---------------------------------------------------------------------------
// VfsFileBuf

template <class CharT, class Traits>
VfsFileBuf<CharT, Traits>::VfsFileBuf(const TSHandle<VirtualFileSystem>& in_hFileSystem)
    : m_base(in_hFileSystem),
      m_pIntBuf(nullptr),
      m_pIntBufEnd(nullptr),
      m_bIntBufOwned(false),
      m_uiIntBufRequested(0),
      m_pExtBuf(nullptr),
      m_pExtBufEnd(nullptr),
      m_pExtNext(nullptr),
      m_pExtEnd(nullptr),
      m_bInInputMode(false),
      m_bInOutputMode(false),
      m_bInErrorMode(false),
      m_bInPutbackMode(false),
      m_pSavedEback(nullptr),
      m_pSavedGptr(nullptr),
      m_pSavedEgptr(nullptr),
      m_lastChar(),
      m_bHaveLastChar(false),
      m_state(),
      m_stateAtBufStart(),
      m_pCodecvt(nullptr),
      m_iWidth(1),
      m_iMaxWidth(1),
      m_bAlwaysNoconv(true) {
    setCodecvt(this->getloc());
}

template <class CharT, class Traits>
VfsFileBuf<CharT, Traits>::~VfsFileBuf() {
    try {
        close();
    } catch (...) {
        // A throwing facet must not escape a destructor.
    }
    freeBuffers();
    // m_base goes next: its file handle is released before its file-system handle.
}

template <class CharT, class Traits>
void VfsFileBuf<CharT, Traits>::setCodecvt(const std::locale& in_locale) {
    if (!std::has_facet<codecvt_type>(in_locale)) return;
    const codecvt_type& cvt = std::use_facet<codecvt_type>(in_locale);
    m_pCodecvt = &cvt;
    // Without conversion the bytes are the characters, which only holds for
    // one-byte characters.
    m_bAlwaysNoconv = cvt.always_noconv() && sizeof(CharT) == 1;
    m_iWidth = cvt.encoding();
    m_iMaxWidth = cvt.max_length();
    if (m_iMaxWidth < 1) m_iMaxWidth = 1;
}

template <class CharT, class Traits>
VfsFileBuf<CharT, Traits>* VfsFileBuf<CharT, Traits>::open(const char* in_szPath, int in_iMode) {
    return open(in_szPath, in_iMode, 0666);
}

template <class CharT, class Traits>
VfsFileBuf<CharT, Traits>* VfsFileBuf<CharT, Traits>::open(const char* in_szPath, int in_iMode,
                                                          long in_lProtection) {
    if (!m_base._M_open(in_szPath, in_iMode, in_lProtection)) return nullptr;
    m_bInInputMode = m_bInOutputMode = m_bInErrorMode = m_bInPutbackMode = false;
    m_bHaveLastChar = false;
    m_state = state_type();
    m_stateAtBufStart = state_type();
    this->setg(nullptr, nullptr, nullptr);
    this->setp(nullptr, nullptr);
    return this;
}

template <class CharT, class Traits>
VfsFileBuf<CharT, Traits>* VfsFileBuf<CharT, Traits>::close() {
    if (!is_open()) return nullptr;
    bool bOk = true;
    if (m_bInOutputMode) {
        if (!flushRange(this->pbase(), this->pptr())) bOk = false;
        else if (!writeUnshift()) bOk = false;
    }
    m_bInInputMode = m_bInOutputMode = m_bInErrorMode = m_bInPutbackMode = false;
    m_bHaveLastChar = false;
    this->setg(nullptr, nullptr, nullptr);
    this->setp(nullptr, nullptr);
    m_pExtNext = m_pExtEnd = m_pExtBuf;
    m_state = state_type();
    m_stateAtBufStart = state_type();
    if (!m_base._M_close()) bOk = false;
    return bOk ? this : nullptr;
}

template <class CharT, class Traits>
bool VfsFileBuf<CharT, Traits>::allocateBuffers() {
    if (!m_pIntBuf) {
        std::size_t uiSize = m_uiIntBufRequested;
        if (uiSize == 0) {
            const std::size_t uiPage = static_cast<std::size_t>(VfsFileBufImpl::_M_page_size);
            uiSize = ((s_kMinBufferChars + uiPage - 1) / uiPage) * uiPage;
        }
        m_pIntBuf = new (std::nothrow) char_type[uiSize];
        if (!m_pIntBuf) return false;
        m_pIntBufEnd = m_pIntBuf + uiSize;
        m_bIntBufOwned = true;
    }
    return m_bAlwaysNoconv || ensureExtBuffer();
}

template <class CharT, class Traits>
bool VfsFileBuf<CharT, Traits>::ensureExtBuffer() {
    if (m_pExtBuf) return true;
    const std::size_t uiChars = static_cast<std::size_t>(m_pIntBufEnd - m_pIntBuf);
    const std::size_t uiWidth = m_iWidth > 0 ? static_cast<std::size_t>(m_iWidth) : 1;
    if (uiChars > std::numeric_limits<std::size_t>::max() / uiWidth) return false;
    std::size_t uiSize = uiChars * uiWidth;
    if (uiSize < static_cast<std::size_t>(m_iMaxWidth)) uiSize = static_cast<std::size_t>(m_iMaxWidth);
    m_pExtBuf = new (std::nothrow) char[uiSize];
    if (!m_pExtBuf) return false;
    m_pExtBufEnd = m_pExtBuf + uiSize;
    m_pExtNext = m_pExtEnd = m_pExtBuf;
    return true;
}

template <class CharT, class Traits>
void VfsFileBuf<CharT, Traits>::freeBuffers() {
    if (m_bIntBufOwned) delete[] m_pIntBuf;
    m_pIntBuf = m_pIntBufEnd = nullptr;
    m_bIntBufOwned = false;
    delete[] m_pExtBuf;
    m_pExtBuf = m_pExtBufEnd = m_pExtNext = m_pExtEnd = nullptr;
}

template <class CharT, class Traits>
bool VfsFileBuf<CharT, Traits>::switchToInputMode() {
    if (m_bInInputMode) return true;
    if (m_bInOutputMode || m_bInErrorMode || !is_open()) return false;
    if ((m_base.getOpenMode() & std::ios_base::in) == 0) return false;
    if (!allocateBuffers()) return false;
    m_bInInputMode = true;
    m_bHaveLastChar = false;
    m_pExtNext = m_pExtEnd = m_pExtBuf;
    m_stateAtBufStart = m_state;
    this->setg(m_pIntBuf, m_pIntBuf, m_pIntBuf);
    return true;
}

template <class CharT, class Traits>
bool VfsFileBuf<CharT, Traits>::switchToOutputMode() {
    if (m_bInOutputMode) return true;
    if (m_bInInputMode || m_bInErrorMode || !is_open()) return false;
    if ((m_base.getOpenMode() & std::ios_base::out) == 0) return false;
    if (!allocateBuffers()) return false;
    m_bInOutputMode = true;
    // One slot beyond the put area is kept for the character overflow() gets.
    this->setp(m_pIntBuf, m_pIntBufEnd - 1);
    return true;
}

template <class CharT, class Traits>
void VfsFileBuf<CharT, Traits>::enterErrorMode() {
    m_bInInputMode = m_bInOutputMode = m_bInPutbackMode = false;
    m_bInErrorMode = true;
    m_bHaveLastChar = false;
    this->setg(nullptr, nullptr, nullptr);
    this->setp(nullptr, nullptr);
}

template <class CharT, class Traits>
void VfsFileBuf<CharT, Traits>::leavePutbackMode() {
    if (!m_bInPutbackMode) return;
    m_bInPutbackMode = false;
    this->setg(m_pSavedEback, m_pSavedGptr, m_pSavedEgptr);
}

template <class CharT, class Traits>
bool VfsFileBuf<CharT, Traits>::leaveModes() {
    bool bOk = true;
    if (m_bInOutputMode && !flushRange(this->pbase(), this->pptr())) bOk = false;
    m_bInInputMode = m_bInOutputMode = m_bInErrorMode = m_bInPutbackMode = false;
    m_bHaveLastChar = false;
    this->setg(nullptr, nullptr, nullptr);
    this->setp(nullptr, nullptr);
    m_pExtNext = m_pExtEnd = m_pExtBuf;
    return bOk;
}

template <class CharT, class Traits>
bool VfsFileBuf<CharT, Traits>::flushRange(const char_type* in_pBegin, const char_type* in_pEnd) {
    if (in_pBegin == in_pEnd) return true;
    if (m_bAlwaysNoconv) {
        // One write for all pending bytes; anything short of that is an error.
        char* pBytes = const_cast<char*>(reinterpret_cast<const char*>(in_pBegin));
        return m_base._M_write(pBytes, static_cast<long>(in_pEnd - in_pBegin));
    }
    if (!ensureExtBuffer()) return false;
    const char_type* pFrom = in_pBegin;
    while (pFrom < in_pEnd) {
        const char_type* pFromNext = pFrom;
        char* pToNext = m_pExtBuf;
        const std::codecvt_base::result r =
            m_pCodecvt->out(m_state, pFrom, in_pEnd, pFromNext, m_pExtBuf, m_pExtBufEnd, pToNext);
        if (r == std::codecvt_base::noconv) {
            // The facet passes the characters through: one byte each.
            for (const char_type* p = pFrom; p < in_pEnd;) {
                char* pOut = m_pExtBuf;
                for (; p < in_pEnd && pOut < m_pExtBufEnd; ++p) *pOut++ = static_cast<char>(*p);
                if (!m_base._M_write(m_pExtBuf, static_cast<long>(pOut - m_pExtBuf))) return false;
            }
            return true;
        }
        if (r == std::codecvt_base::error) return false;
        if (pFromNext < pFrom || pFromNext > in_pEnd || pToNext < m_pExtBuf || pToNext > m_pExtBufEnd) return false;
        if (pToNext > m_pExtBuf && !m_base._M_write(m_pExtBuf, static_cast<long>(pToNext - m_pExtBuf)))
            return false;
        if (pFromNext == pFrom && pToNext == m_pExtBuf) return false; // no progress: incomplete character
        pFrom = pFromNext;
    }
    return true;
}

template <class CharT, class Traits>
bool VfsFileBuf<CharT, Traits>::writeUnshift() {
    if (m_bAlwaysNoconv || m_iWidth >= 0) return true; // not state-dependent
    if (!ensureExtBuffer()) return false;
    for (;;) {
        char* pToNext = m_pExtBuf;
        const std::codecvt_base::result r = m_pCodecvt->unshift(m_state, m_pExtBuf, m_pExtBufEnd, pToNext);
        if (r == std::codecvt_base::noconv) return true;
        if (r == std::codecvt_base::error || pToNext < m_pExtBuf || pToNext > m_pExtBufEnd) return false;
        if (pToNext > m_pExtBuf && !m_base._M_write(m_pExtBuf, static_cast<long>(pToNext - m_pExtBuf)))
            return false;
        if (r == std::codecvt_base::ok) return true;
        if (pToNext == m_pExtBuf) return false;
    }
}

template <class CharT, class Traits>
typename VfsFileBuf<CharT, Traits>::int_type VfsFileBuf<CharT, Traits>::overflow(int_type in_c) {
    if (!switchToOutputMode()) return Traits::eof();
    const bool bEof = Traits::eq_int_type(in_c, Traits::eof());
    if (!bEof && this->pptr() < this->epptr()) {
        // Room left (the area was just set up): no need to flush yet.
        *this->pptr() = Traits::to_char_type(in_c);
        this->pbump(1);
        return in_c;
    }
    char_type* pEnd = this->pptr();
    if (!bEof) {
        // The slot past epptr() is always free for this character.
        *pEnd = Traits::to_char_type(in_c);
        ++pEnd;
    }
    if (!flushRange(this->pbase(), pEnd)) {
        enterErrorMode();
        return Traits::eof();
    }
    this->setp(m_pIntBuf, m_pIntBufEnd - 1);
    return Traits::not_eof(in_c);
}

template <class CharT, class Traits>
int VfsFileBuf<CharT, Traits>::sync() {
    if (!m_bInOutputMode) return 0;
    if (!flushRange(this->pbase(), this->pptr())) {
        enterErrorMode();
        return -1;
    }
    this->setp(m_pIntBuf, m_pIntBufEnd - 1);
    return 0;
}

template <class CharT, class Traits>
typename VfsFileBuf<CharT, Traits>::int_type VfsFileBuf<CharT, Traits>::refillNoConv() {
    char_type* const pBegin = m_pIntBuf;
    const long lCount = static_cast<long>(m_pIntBufEnd - m_pIntBuf);
    const long lRead = m_base._M_read(reinterpret_cast<char*>(pBegin), lCount);
    if (lRead <= 0) {
        // End of file, or a read failure, which ends input the same way.
        // The last character stays available for a putback.
        this->setg(pBegin, pBegin, pBegin);
        return Traits::eof();
    }
    this->setg(pBegin, pBegin, pBegin + lRead);
    return Traits::to_int_type(*pBegin);
}

template <class CharT, class Traits>
typename VfsFileBuf<CharT, Traits>::int_type VfsFileBuf<CharT, Traits>::refillConv() {
    // Bytes left unconverted by the previous refill move to the front.
    const std::size_t uiLeft = static_cast<std::size_t>(m_pExtEnd - m_pExtNext);
    if (uiLeft != 0 && m_pExtNext != m_pExtBuf) std::memmove(m_pExtBuf, m_pExtNext, uiLeft);
    m_pExtNext = m_pExtBuf;
    m_pExtEnd = m_pExtBuf + uiLeft;
    bool bAtEnd = false;
    for (;;) {
        if (m_pExtEnd < m_pExtBufEnd && !bAtEnd) {
            const long lRead = m_base._M_read(m_pExtEnd, static_cast<long>(m_pExtBufEnd - m_pExtEnd));
            if (lRead <= 0) bAtEnd = true;
            else m_pExtEnd += lRead;
        }
        if (m_pExtEnd == m_pExtBuf) break; // nothing at all
        m_stateAtBufStart = m_state;
        const char* pFromNext = m_pExtBuf;
        char_type* pToNext = m_pIntBuf;
        const std::codecvt_base::result r =
            m_pCodecvt->in(m_state, m_pExtBuf, m_pExtEnd, pFromNext, m_pIntBuf, m_pIntBufEnd, pToNext);
        if (r == std::codecvt_base::noconv) {
            // The facet passes the bytes through: one character each.
            const std::size_t uiBytes = static_cast<std::size_t>(m_pExtEnd - m_pExtBuf);
            const std::size_t uiRoom = static_cast<std::size_t>(m_pIntBufEnd - m_pIntBuf);
            const std::size_t uiTake = uiBytes < uiRoom ? uiBytes : uiRoom;
            for (std::size_t i = 0; i < uiTake; ++i)
                m_pIntBuf[i] = static_cast<char_type>(static_cast<unsigned char>(m_pExtBuf[i]));
            pFromNext = m_pExtBuf + uiTake;
            pToNext = m_pIntBuf + uiTake;
        } else if (pFromNext < m_pExtBuf || pFromNext > m_pExtEnd || pToNext < m_pIntBuf || pToNext > m_pIntBufEnd ||
                   (r == std::codecvt_base::error && pToNext == m_pIntBuf)) {
            // Bytes that do not decode (or a facet that misreports): the
            // buffer refuses input until a seek.  Characters decoded before
            // the bad bytes are delivered first.
            enterErrorMode();
            return Traits::eof();
        }
        m_pExtNext = const_cast<char*>(pFromNext);
        if (pToNext > m_pIntBuf) {
            this->setg(m_pIntBuf, m_pIntBuf, pToNext);
            return Traits::to_int_type(*m_pIntBuf);
        }
        // Nothing converted: an incomplete character that needs more bytes.
        if (bAtEnd || m_pExtEnd == m_pExtBufEnd) {
            // The file ends inside a character, or a character longer than the
            // facet admits: the input ends here.
            if (!bAtEnd) {
                enterErrorMode();
                return Traits::eof();
            }
            break;
        }
        if (m_pExtNext != m_pExtBuf) {
            const std::size_t uiRest = static_cast<std::size_t>(m_pExtEnd - m_pExtNext);
            std::memmove(m_pExtBuf, m_pExtNext, uiRest);
            m_pExtNext = m_pExtBuf;
            m_pExtEnd = m_pExtBuf + uiRest;
        }
    }
    this->setg(m_pIntBuf, m_pIntBuf, m_pIntBuf);
    return Traits::eof();
}

template <class CharT, class Traits>
typename VfsFileBuf<CharT, Traits>::int_type VfsFileBuf<CharT, Traits>::underflow() {
    if (m_bInPutbackMode) {
        leavePutbackMode();
        if (this->gptr() < this->egptr()) return Traits::to_int_type(*this->gptr());
    }
    if (!switchToInputMode()) return Traits::eof();
    if (this->gptr() < this->egptr()) return Traits::to_int_type(*this->gptr());
    // Keep the last character read so that one putback right after the
    // refill still gives it back.
    if (this->eback() < this->egptr()) {
        m_lastChar = this->egptr()[-1];
        m_bHaveLastChar = true;
    }
    return m_bAlwaysNoconv ? refillNoConv() : refillConv();
}

template <class CharT, class Traits>
typename VfsFileBuf<CharT, Traits>::int_type VfsFileBuf<CharT, Traits>::pbackfail(int_type in_c) {
    if (!is_open() || !m_bInInputMode) return Traits::eof();
    const bool bEof = Traits::eq_int_type(in_c, Traits::eof());
    if (this->gptr() > this->eback()) {
        this->gbump(-1);
        if (bEof) return Traits::not_eof(in_c);
        // The buffer is ours, not the file's: a different character may replace it.
        if (!Traits::eq(Traits::to_char_type(in_c), *this->gptr())) *this->gptr() = Traits::to_char_type(in_c);
        return in_c;
    }
    char_type cPut;
    if (!bEof) cPut = Traits::to_char_type(in_c);
    else if (!m_bInPutbackMode && m_bHaveLastChar) cPut = m_lastChar;
    else return Traits::eof();
    if (!m_bInPutbackMode) {
        m_pSavedEback = this->eback();
        m_pSavedGptr = this->gptr();
        m_pSavedEgptr = this->egptr();
        m_bInPutbackMode = true;
        char_type* pEnd = m_putbackBuf + s_kPutbackSize;
        pEnd[-1] = cPut;
        this->setg(pEnd - 1, pEnd - 1, pEnd);
    } else {
        if (this->eback() <= m_putbackBuf) return Traits::eof();
        char_type* p = this->eback() - 1;
        *p = cPut;
        this->setg(p, p, this->egptr());
    }
    m_bHaveLastChar = false;
    return Traits::to_int_type(cPut);
}

template <class CharT, class Traits>
long VfsFileBuf<CharT, Traits>::inputBytePosition() {
    const long lFilePos = m_base._M_seek(0, std::ios_base::cur);
    if (lFilePos < 0) return -1;
    char_type* pEback = m_bInPutbackMode ? m_pSavedEback : this->eback();
    char_type* pGptr = m_bInPutbackMode ? m_pSavedGptr : this->gptr();
    char_type* pEgptr = m_bInPutbackMode ? m_pSavedEgptr : this->egptr();
    const long lPutback = m_bInPutbackMode ? static_cast<long>(this->egptr() - this->gptr()) : 0;
    long lPos;
    if (m_bAlwaysNoconv) {
        lPos = lFilePos - static_cast<long>(pEgptr - pGptr) - lPutback;
    } else {
        // Bytes read = [m_pExtBuf, m_pExtEnd); those converted into the get area
        // are [m_pExtBuf, m_pExtNext).
        long lConsumed;
        if (m_iWidth > 0) {
            lConsumed = static_cast<long>(pGptr - pEback) * m_iWidth;
        } else {
            if (lPutback != 0) return -1;
            state_type st = m_stateAtBufStart;
            lConsumed = m_pCodecvt->length(st, m_pExtBuf, m_pExtNext, static_cast<std::size_t>(pGptr - pEback));
        }
        lPos = lFilePos - static_cast<long>(m_pExtEnd - m_pExtBuf) + lConsumed - lPutback * (m_iWidth > 0 ? m_iWidth : 0);
    }
    return lPos < 0 ? -1 : lPos;
}

template <class CharT, class Traits>
typename VfsFileBuf<CharT, Traits>::pos_type VfsFileBuf<CharT, Traits>::seekoff(off_type in_off,
                                                                               std::ios_base::seekdir in_dir,
                                                                               std::ios_base::openmode) {
    const pos_type failed = pos_type(off_type(-1));
    if (!is_open()) return failed;
    const int iWidth = encodingWidth();
    if (in_off != 0 && (!m_base._M_in_binary_mode() || iWidth <= 0)) return failed;
    if (in_dir != std::ios_base::beg && in_dir != std::ios_base::cur && in_dir != std::ios_base::end) return failed;

    long lByteOff = 0;
    if (in_off != 0) {
        const long lMax = std::numeric_limits<long>::max() / iWidth;
        if (in_off > lMax || in_off < -lMax) return failed;
        lByteOff = static_cast<long>(in_off) * iWidth;
    }

    // The current position, which a failed seek goes back to.
    long lCur;
    if (m_bInInputMode) {
        lCur = inputBytePosition();
        // Unknown only with a variable-width facet and characters put back:
        // absolute seeks still work.
        if (lCur < 0 && in_dir == std::ios_base::cur) return failed;
        if (in_dir == std::ios_base::cur && in_off == 0) {
            // Telling the position keeps the buffered input.
            pos_type result = pos_type(off_type(lCur));
            result.state(m_stateAtBufStart);
            return result;
        }
    } else {
        if (m_bInOutputMode) {
            if (sync() != 0) return failed;
        } else if (m_bInErrorMode) {
            leaveModes(); // a seek ends the error mode
        }
        lCur = m_base._M_seek(0, std::ios_base::cur);
        if (lCur < 0) return failed;
        if (in_dir == std::ios_base::cur && in_off == 0) {
            pos_type result = pos_type(off_type(lCur));
            result.state(m_state);
            return result;
        }
    }

    long lNew;
    if (in_dir == std::ios_base::cur) {
        if (lByteOff > 0 && lCur > std::numeric_limits<long>::max() - lByteOff) return failed;
        const long lTarget = lCur + lByteOff;
        if (lTarget < 0) return failed;
        if (!leaveModes()) return failed;
        lNew = m_base._M_seek(lTarget, std::ios_base::beg);
    } else {
        if (!leaveModes()) return failed;
        lNew = m_base._M_seek(lByteOff, in_dir);
    }
    if (lNew < 0) {
        if (lCur >= 0) m_base._M_seek(lCur, std::ios_base::beg);
        return failed;
    }
    m_state = state_type();
    return pos_type(off_type(lNew));
}

template <class CharT, class Traits>
typename VfsFileBuf<CharT, Traits>::pos_type VfsFileBuf<CharT, Traits>::seekpos(pos_type in_pos,
                                                                               std::ios_base::openmode) {
    const pos_type failed = pos_type(off_type(-1));
    if (!is_open()) return failed;
    const off_type off = off_type(in_pos);
    if (off < 0 || off > off_type(std::numeric_limits<long>::max())) return failed;
    long lCur = -1;
    if (m_bInInputMode) lCur = inputBytePosition();
    if (!leaveModes()) return failed;
    if (lCur < 0) lCur = m_base._M_seek(0, std::ios_base::cur);
    const long lNew = m_base._M_seek(static_cast<long>(off), std::ios_base::beg);
    if (lNew < 0) {
        if (lCur >= 0) m_base._M_seek(lCur, std::ios_base::beg);
        return failed;
    }
    m_state = in_pos.state();
    pos_type result = pos_type(off_type(lNew));
    result.state(m_state);
    return result;
}

template <class CharT, class Traits>
std::streamsize VfsFileBuf<CharT, Traits>::showmanyc() {
    if (!is_open() || m_bInOutputMode || m_bInErrorMode) return -1;
    if ((m_base.getOpenMode() & std::ios_base::in) == 0) return -1;
    if (m_bInPutbackMode) return static_cast<std::streamsize>(m_pSavedEgptr - m_pSavedGptr);
    const int iWidth = encodingWidth();
    if (iWidth <= 0) return 0;
    const long lSize = m_base._M_file_size();
    const long lPos = m_base._M_seek(0, std::ios_base::cur);
    if (lSize < 0 || lPos < 0 || lSize <= lPos) return 0;
    long lBytes = lSize - lPos;
    if (!m_bAlwaysNoconv && m_bInInputMode) lBytes += static_cast<long>(m_pExtEnd - m_pExtNext);
    return static_cast<std::streamsize>(lBytes / iWidth);
}

template <class CharT, class Traits>
std::basic_streambuf<CharT, Traits>* VfsFileBuf<CharT, Traits>::setbuf(char_type* in_pBuffer,
                                                                       std::streamsize in_iSize) {
    // Only before the first input or output, or after a seek or close().
    if (m_bInInputMode || m_bInOutputMode || m_bInErrorMode || in_iSize < 0) return nullptr;
    freeBuffers();
    if (in_iSize == 0) {
        // Unbuffered: one character at a time.
        m_uiIntBufRequested = 1;
    } else if (in_pBuffer) {
        if (in_iSize < 2) {
            m_uiIntBufRequested = 1;
        } else {
            m_pIntBuf = in_pBuffer;
            m_pIntBufEnd = in_pBuffer + in_iSize;
            m_bIntBufOwned = false;
            m_uiIntBufRequested = static_cast<std::size_t>(in_iSize);
        }
    } else {
        m_uiIntBufRequested = static_cast<std::size_t>(in_iSize);
    }
    return this;
}

template <class CharT, class Traits>
void VfsFileBuf<CharT, Traits>::imbue(const std::locale& in_locale) {
    if (!std::has_facet<codecvt_type>(in_locale)) return;
    if (&std::use_facet<codecvt_type>(in_locale) == m_pCodecvt) return;
    if (m_bInInputMode) {
        // Characters already converted with the old facet are dropped and the
        // file goes back to the first byte not yet read by the caller.
        const long lPos = inputBytePosition();
        if (lPos < 0) return;
        leaveModes();
        if (m_base._M_seek(lPos, std::ios_base::beg) < 0) enterErrorMode();
    } else if (m_bInOutputMode) {
        if (sync() != 0) return;
        if (!writeUnshift()) {
            enterErrorMode();
            return;
        }
    }
    delete[] m_pExtBuf;
    m_pExtBuf = m_pExtBufEnd = m_pExtNext = m_pExtEnd = nullptr;
    setCodecvt(in_locale);
    m_state = state_type();
    m_stateAtBufStart = state_type();
}

extern template class VfsFileBuf<char>;
extern template class basic_vfsistream<char>;
extern template class basic_vfsostream<char>;

} // namespace Telvaro

#endif
