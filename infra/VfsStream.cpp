// Buffered standard streams over a VirtualFileSystem::File: the file part of
// the buffer and the char instances.
#include <telvaro/VfsStream.h>

#include <telvaro/Assertion.h>
#include <telvaro/Logger.h>

#include <fcntl.h>
#include <unistd.h>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.VfsFileBuf")

namespace Telvaro {

// Defines the static constant out of class, so it can be bound to references.
const long VfsFileBufImpl::_M_page_size;

// The buffer starts closed, with no file and id -1; only _M_open fills these in.
VfsFileBufImpl::VfsFileBufImpl(const TSHandle<VirtualFileSystem>& in_hFileSystem)
    : m_hFileSystem(in_hFileSystem), m_pFile(), m_iFileId(-1), m_iOpenMode(0), m_bIsOpen(false),
      m_bShouldClose(false) {
    // Every open goes through the file system; without one every open fails.
    TELVARO_ASSERT_LOG(!m_hFileSystem.isNull(), *fileScopeLogger());
}

// The ate and binary bits are masked off first, and five combinations are accepted. For example,
// out|app|binary becomes out|app and maps to O_WRONLY|O_CREAT|O_APPEND, while in|app is refused
// with false. out_bCreates decides whether the caller's protection bits are passed on.
bool VfsFileBufImpl::mapOpenMode(int in_iMode, int& out_iFlags, bool& out_bCreates) {
    const int iIn = std::ios_base::in;
    const int iOut = std::ios_base::out;
    const int iTrunc = std::ios_base::trunc;
    const int iApp = std::ios_base::app;
    const int iMode = in_iMode & ~static_cast<int>(std::ios_base::ate | std::ios_base::binary);
    if (iMode == iIn) {
        out_iFlags = O_RDONLY;
        out_bCreates = false;
    } else if (iMode == iOut || iMode == (iOut | iTrunc)) {
        out_iFlags = O_WRONLY | O_CREAT | O_TRUNC;
        out_bCreates = true;
    } else if (iMode == (iOut | iApp)) {
        out_iFlags = O_WRONLY | O_CREAT | O_APPEND;
        out_bCreates = true;
    } else if (iMode == (iIn | iOut)) {
        out_iFlags = O_RDWR;
        out_bCreates = true;
    } else if (iMode == (iIn | iOut | iTrunc)) {
        out_iFlags = O_RDWR | O_CREAT | O_TRUNC;
        out_bCreates = true;
    } else {
        return false;
    }
    return true;
}

// Opening a buffer that is already open is refused, not turned into a reopen.
bool VfsFileBufImpl::_M_open(const char* in_szPath, int in_iMode, long in_lProtection) {
    if (m_bIsOpen) return false;
    int iFlags = 0;
    bool bPassProtection = false;
    if (!mapOpenMode(in_iMode, iFlags, bPassProtection)) return false;
    // Permission bits beyond the mode bits are refused rather than truncated.
    if (in_lProtection < 0 || in_lProtection > 07777) return false;
    if (!in_szPath || m_hFileSystem.isNull()) return false;
    // For modes that do not create, the permission passed is 0 and the protection argument is
    // ignored.
    const unsigned int uiPermission = bPassProtection ? static_cast<unsigned int>(in_lProtection) : 0u;
    m_pFile = m_hFileSystem->open(in_szPath, iFlags, uiPermission);
    if (m_pFile.isNull()) return false;
    m_bIsOpen = true;
    // For ate, a failed seek to the end leaves the buffer closed, and the open reports failure.
    if ((in_iMode & std::ios_base::ate) && m_pFile->lseek(0, SEEK_END) == -1) m_bIsOpen = false;
    m_iFileId = -1;
    // The file is closed later only when this open fully succeeded.
    m_bShouldClose = m_bIsOpen;
    m_iOpenMode = in_iMode;
    return m_bIsOpen;
}

bool VfsFileBufImpl::_M_close() {
    if (!m_bIsOpen) return false;
    if (m_pFile.isNull()) {
        TELVARO_ASSERT_LOG(!m_pFile.isNull(), *fileScopeLogger());
        return false;
    }
    // The state is reset even when the file's close fails, so the buffer can be opened again. The
    // failure shows only in the result.
    const bool bOk = m_bShouldClose ? m_pFile->close() == 0 : true;
    m_bIsOpen = false;
    m_bShouldClose = false;
    m_iOpenMode = 0;
    return bOk;
}

long VfsFileBufImpl::_M_read(char* in_pBuffer, long in_lCount) {
    if (m_pFile.isNull() || in_lCount < 0) return -1;
    // A return of -1 passes through as a read error, and 0 is end of file.
    const long lRead = m_pFile->read(in_pBuffer, static_cast<unsigned long>(in_lCount));
    // A file that claims more than was asked (or a negative count other than
    // -1) is not believed.
    if (lRead < -1 || lRead > in_lCount) return -1;
    return lRead;
}

bool VfsFileBufImpl::_M_write(char* in_pBuffer, long in_lCount) {
    if (m_pFile.isNull() || in_lCount < 0) return false;
    // A short write counts as failure, just like an error.
    return m_pFile->write(in_pBuffer, static_cast<unsigned long>(in_lCount)) == in_lCount;
}

long VfsFileBufImpl::_M_seek(long in_lOffset, int in_iDir) {
    if (m_pFile.isNull()) return -1;
    long lResult;
    if (in_iDir == std::ios_base::beg) {
        // A negative offset from the start is refused before any seek.
        if (in_lOffset < 0) return -1;
        lResult = m_pFile->lseek(in_lOffset, SEEK_SET);
    } else if (in_iDir == std::ios_base::cur) {
        lResult = m_pFile->lseek(in_lOffset, SEEK_CUR);
    } else if (in_iDir == std::ios_base::end) {
        const long lSize = _M_file_size();
        // A backward offset from the end that would go before the start is refused. For example,
        // with a size of 100, an offset of -150 gives -1, while -40 seeks to 60.
        if (in_lOffset < 0 && (lSize < 0 || in_lOffset < -lSize)) return -1;
        lResult = m_pFile->lseek(in_lOffset, SEEK_END);
    } else {
        return -1;
    }
    return lResult < 0 ? -1 : lResult;
}

// Finds the size by seeking to the end and then back to the saved position, so the read/write
// position is unchanged. With no file the size is 0, not -1.
long VfsFileBufImpl::_M_file_size() {
    if (m_pFile.isNull()) return 0;
    const long lCurrent = m_pFile->lseek(0, SEEK_CUR);
    if (lCurrent < 0) return -1;
    const long lSize = m_pFile->lseek(0, SEEK_END);
    // Back where it was, whatever the size query gave.
    m_pFile->lseek(lCurrent, SEEK_SET);
    return lSize < 0 ? -1 : lSize;
}

// Explicit instantiations for char, so other translation units can link against these templates
// without seeing their definitions.
template class VfsFileBuf<char>;
template class basic_vfsistream<char>;
template class basic_vfsostream<char>;

} // namespace Telvaro
