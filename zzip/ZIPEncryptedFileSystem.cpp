// Scrambled ZIP archives: plug-in table functions that unscramble every
// byte zziplib reads, at the file offset it was read from.
#include <telvaro/zzip/ZIPEncryptedFileSystem.h>

#include <telvaro/Assertion.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.zzip.ZIPEncryptedFileSystem")

namespace Telvaro {

const unsigned long ZIPEncryptedFileSystem::m_uiKeyLength;
const ZIPEncryptedFileSystem::Key ZIPEncryptedFileSystem::s_defaultKey = {
    {'v', 'o', 'x', 'm', 'a', 'n', 't', 'l', 'e', '-', 't', 'o', 'n', 'e', 's', '!'}};

namespace {

// The record behind each id handed to zziplib holds the real descriptor, the file offset it is at
// (which fixes the key phase for the next byte) and its own copy of the key.
struct EncryptedFileDescriptor {
    int fd;
    unsigned long position;
    ZIPEncryptedFileSystem::Key key;
};

// Records by descriptor: slot i holds the record of descriptor i + 1.
// zziplib may open archives from several file systems on several threads.
class DescriptorTable {
public:
    // The lowest free slot is reused first. For example, with slots [A, empty, B] a new record
    // goes to slot 1 and its id is 2. Ids start at 1, and -1 means the table is full.
    int add(std::unique_ptr<EncryptedFileDescriptor> in_pRecord) {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (std::size_t i = 0; i < m_vSlots.size(); ++i) {
            if (!m_vSlots[i]) {
                m_vSlots[i] = std::move(in_pRecord);
                ++m_ulOpen;
                return static_cast<int>(i + 1);
            }
        }
        if (m_vSlots.size() >= s_uiMaxSlots) return -1;
        m_vSlots.push_back(std::move(in_pRecord));
        ++m_ulOpen;
        return static_cast<int>(m_vSlots.size());
    }
    // The record stays owned by the table; a record is used only by the
    // one zziplib handle that opened it.
    EncryptedFileDescriptor* find(int in_iFd) {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Zero, negative and too-large ids are refused. A removed slot stays in the vector and
        // gives null.
        if (in_iFd <= 0 || static_cast<std::size_t>(in_iFd) > m_vSlots.size()) return nullptr;
        return m_vSlots[static_cast<std::size_t>(in_iFd) - 1].get();
    }
    std::unique_ptr<EncryptedFileDescriptor> remove(int in_iFd) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (in_iFd <= 0 || static_cast<std::size_t>(in_iFd) > m_vSlots.size()) return nullptr;
        // The slot is emptied but the vector never shrinks, so the id can be reused. Removing an
        // empty slot returns null and leaves the count alone.
        std::unique_ptr<EncryptedFileDescriptor> p = std::move(m_vSlots[static_cast<std::size_t>(in_iFd) - 1]);
        if (p) --m_ulOpen;
        return p;
    }
    unsigned long openCount() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_ulOpen;
    }

private:
    // The cap is 1 << 20 = 1048576 slots, so ids never go above that.
    static const std::size_t s_uiMaxSlots = 1 << 20;
    std::mutex m_mutex;
    std::vector<std::unique_ptr<EncryptedFileDescriptor>> m_vSlots;
    // Counts the filled slots, and only add and remove change it.
    unsigned long m_ulOpen = 0;
};

DescriptorTable& descriptorTable() {
    static DescriptorTable* const s_pTable = new DescriptorTable;  // outlives every static file system
    return *s_pTable;
}

// The key the table's open function gives the records it makes; set by the
// file system around its own calls into zziplib on this thread.
thread_local const ZIPEncryptedFileSystem::Key* t_pOpeningKey = nullptr;

// Scoped setter for the thread's opening key. It saves the outer pointer and restores it on exit,
// so nested openings on one thread get back the outer key. The key referred to must outlive the
// scope.
class OpeningKey {
public:
    explicit OpeningKey(const ZIPEncryptedFileSystem::Key& in_key) : m_pSaved(t_pOpeningKey) { t_pOpeningKey = &in_key; }
    ~OpeningKey() { t_pOpeningKey = m_pSaved; }

private:
    const ZIPEncryptedFileSystem::Key* m_pSaved;
};

void logInvalidFd(int in_iFd) {
    TELVARO_LOG_ERROR(*fileScopeLogger(), "Invalid fd 0x" << std::hex << static_cast<unsigned int>(in_iFd));
}

CachedLLLogger ownLogger() { return CachedLLLogger(*fileScopeLogger()); }

} // namespace

void ZIPEncryptedFileSystem::encrypt(const Key& in_key, char* io_pBuffer, unsigned long in_ulLength,
                                     unsigned long in_ulPosition) {
    // The key phase comes from the file offset, so any byte decodes the same way whatever the read
    // pattern. For example, with a key length of 16, position 35 starts at key byte 3. XOR applied
    // twice gives back the input, so the same routine also unscrambles.
    unsigned long k = in_ulPosition % m_uiKeyLength;
    for (unsigned long i = 0; i < in_ulLength; ++i) {
        io_pBuffer[i] = static_cast<char>(io_pBuffer[i] ^ in_key[k]);
        if (++k == m_uiKeyLength) k = 0;
    }
}

void ZIPEncryptedFileSystem::encrypt(char* io_pBuffer, unsigned long in_ulLength, unsigned long in_ulPosition) {
    encrypt(s_defaultKey, io_pBuffer, in_ulLength, in_ulPosition);
}

// Same call as encrypt because the XOR is its own inverse.
void ZIPEncryptedFileSystem::decrypt(char* io_pBuffer, unsigned long in_ulLength, unsigned long in_ulPosition) {
    encrypt(s_defaultKey, io_pBuffer, in_ulLength, in_ulPosition);
}

unsigned long ZIPEncryptedFileSystem::getOpenDescriptorCount() { return descriptorTable().openCount(); }

ZIPEncryptedFileSystem::ZIPEncryptedFileSystem(const Key& in_key) {
    CachedLLLogger logger(ownLogger());
    TELVARO_TRACE_SCOPE(logger, "ZIPEncryptedFileSystem ctor");
    // Only the fd handlers of the shared plug-in table are replaced; the rest stay as the Shared
    // constructor set them.
    zzip_plugin_io_handlers& io = m_pShared->ioHandler;
    io.fd.open = &telvaro_zzip_open;
    io.fd.close = &telvaro_zzip_close;
    io.fd.read = &telvaro_zzip_read;
    io.fd.seeks = &telvaro_zzip_seeks;
    io.fd.filesize = &telvaro_zzip_filesize;
    io.fd.write = &telvaro_zzip_write;
    // Every opening of the archive (the file system's and each directory's)
    // gives its descriptor record this key.
    m_pShared->openArchive = [in_key](Shared& io_shared, const char* in_szPath) {
        // The key referred to is the lambda's own copy, which lives as long as openArchive does,
        // so it outlives this call.
        OpeningKey key(in_key);
        return zzip_opendir_ext_io(in_szPath, s_iARCHIVE_OPEN_MODES, nullptr, &io_shared.ioHandler);
    };
}

ZIPEncryptedFileSystem::~ZIPEncryptedFileSystem() {}

// ---------------------------------------------------------------------------
int telvaro_zzip_open(zzip_char_t* in_szPath, int in_iFlags, ...) {
    mode_t mode = 0;
    if (in_iFlags & O_CREAT) {
        va_list args;
        va_start(args, in_iFlags);
        mode = static_cast<mode_t>(va_arg(args, int));
        va_end(args);
    }
    // Regular files only: a FIFO would block the open for ever.
    const int fd = ZIPFileSystemImpl::openRegularFile(in_szPath, in_iFlags, static_cast<unsigned int>(mode));
    if (fd < 0) return fd;
    std::unique_ptr<EncryptedFileDescriptor> pRecord(new EncryptedFileDescriptor);
    pRecord->fd = fd;
    pRecord->position = 0;
    // Openings outside an OpeningKey scope on this thread get the default key.
    pRecord->key = t_pOpeningKey ? *t_pOpeningKey : ZIPEncryptedFileSystem::s_defaultKey;
    const int iId = descriptorTable().add(std::move(pRecord));
    // When the table is full the real descriptor is closed, so nothing leaks, and -1 goes back to
    // zziplib.
    if (iId < 0) ::close(fd);
    return iId;
}

int telvaro_zzip_close(int in_iFd) {
    // The record is taken out of the table before the real close, so its id is free again whatever
    // close returns.
    std::unique_ptr<EncryptedFileDescriptor> pRecord = descriptorTable().remove(in_iFd);
    if (!pRecord) {
        logInvalidFd(in_iFd);
        return -1;
    }
    return ::close(pRecord->fd);
}

zzip_ssize_t telvaro_zzip_read(int in_iFd, void* out_pBuffer, zzip_size_t in_ulLength) {
    EncryptedFileDescriptor* pRecord = descriptorTable().find(in_iFd);
    if (!pRecord) {
        logInvalidFd(in_iFd);
        return -1;
    }
    if (!out_pBuffer) {
        TELVARO_LOG_ERROR(*fileScopeLogger(), "Invalid buffer, expecting a char* pointer");
        return -1;
    }
    // The position before the read gives the key phase. For example, at position 10 a 5-byte read
    // uses phases 10 to 14 and leaves the position at 15. On error (n < 0) nothing changes.
    const ssize_t n = ::read(pRecord->fd, out_pBuffer, in_ulLength);
    if (n >= 0) {
        ZIPEncryptedFileSystem::encrypt(pRecord->key, static_cast<char*>(out_pBuffer), static_cast<unsigned long>(n),
                                        pRecord->position);
        pRecord->position += static_cast<unsigned long>(n);
    }
    return n;
}

zzip_off_t telvaro_zzip_seeks(int in_iFd, zzip_off_t in_lOffset, int in_iWhence) {
    EncryptedFileDescriptor* pRecord = descriptorTable().find(in_iFd);
    if (!pRecord) {
        logInvalidFd(in_iFd);
        return -1;
    }
    const off_t lNew = ::lseek(pRecord->fd, in_lOffset, in_iWhence);
    // A refused seek leaves the file offset, and so the position, as it was.
    if (lNew >= 0) pRecord->position = static_cast<unsigned long>(lNew);
    return lNew;
}

zzip_off_t telvaro_zzip_filesize(int in_iFd) {
    EncryptedFileDescriptor* pRecord = descriptorTable().find(in_iFd);
    if (!pRecord) {
        logInvalidFd(in_iFd);
        return -1;
    }
    struct stat st;
    // XOR keeps the length, so the scrambled file's size is also the plain size.
    if (::fstat(pRecord->fd, &st) != 0) return -1;
    return st.st_size;
}

zzip_ssize_t telvaro_zzip_write(int in_iFd, const void* in_pData, zzip_size_t in_ulLength) {
    EncryptedFileDescriptor* pRecord = descriptorTable().find(in_iFd);
    if (!pRecord) {
        logInvalidFd(in_iFd);
        return -1;
    }
    if (!in_pData) {
        TELVARO_LOG_ERROR(*fileScopeLogger(), "Invalid buffer, expecting a const char* pointer");
        return -1;
    }
    // Scrambles a copy, so the caller's buffer stays as given.
    std::vector<char> vCopy(static_cast<const char*>(in_pData), static_cast<const char*>(in_pData) + in_ulLength);
    ZIPEncryptedFileSystem::encrypt(pRecord->key, vCopy.data(), in_ulLength, pRecord->position);
    const ssize_t n = ::write(pRecord->fd, vCopy.data(), in_ulLength);
    // The position follows what reached the file.
    if (n > 0) pRecord->position += static_cast<unsigned long>(n);
    return n;
}

} // namespace Telvaro
