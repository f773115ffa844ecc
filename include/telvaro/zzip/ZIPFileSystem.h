// A read-only VirtualFileSystem over one ZIP archive, read through zziplib
// with a plug-in input/output table that the file system owns (a subclass
// may replace its functions, as the scrambled-archive reader does).
//
//     ZIPFileSystem fs;
//     if (fs.setZIPArchive("tones.zip")) {
//         VirtualFileSystem::FileHandle f = fs.open("/dsp/LinearAudioWindowerConfig.xml", O_RDONLY);
//         ...
//     }
//
// Files cannot be created or written.  A directory opens only for the root
// ("" or "/") and for names of directories the archive holds ("tones/",
// or a prefix ending in '/' of some entry's name), so exists() answers true
// only for what the archive holds.  Members whose uncompressed size is above
// the member-size cap (64 MiB unless set otherwise) are refused at open, and
// a read never hands out more than the cap.  The archive itself is refused
// when it is no regular file (a FIFO or a device would block or never end),
// when two of its members overlap in the file, or when its members hold more
// than the archive-size cap in all (256 MiB unless set otherwise): reading
// every member once never gives more than that.  A member read from its
// start to its end is checked against the CRC-32 the archive records for
// it: a mismatch, or a member that ends early, fails the read that reaches
// the end (and every later read of that member).  Bytes read after a seek
// away from the checked part are not checked; a seek back to the start
// checks the member again from there.
//
// Not for use by several threads at once: zziplib's handles carry their own
// read positions.  The file system should outlive the entries it handed out
// (its destructor reports those still alive); an entry that outlives it
// stays safe to use and to release, since the archive handle and the
// plug-in table live on in a state block shared by the file system and its
// entries.
#ifndef TELVARO_ZZIP_ZIPFILESYSTEM_H
#define TELVARO_ZZIP_ZIPFILESYSTEM_H

#include <telvaro/CachedLLLogger.h>
#include <telvaro/MemAllocator.h>
#include <telvaro/ObjectWithLogger.h>
#include <telvaro/VirtualFileSystem.h>

#include <zzip/plugin.h>
#include <zzip/zzip.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace Telvaro {

class ZIPFileSystemImpl : public virtual VirtualFileSystem, public ObjectWithLogger<CachedLLLogger> {
public:
    static const unsigned long s_ulDEFAULT_MAX_MEMBER_SIZE = 64ul * 1024 * 1024;
    // zziplib reads the path only as an archive (ZZIP_ONLYZIP), never as a
    // real directory.
    static const int s_iARCHIVE_OPEN_MODES = ZZIP_ONLYZIP | ZZIP_CASELESS;

    // What the file system and its entries share.
    struct Shared {
        Shared();
        ~Shared();
        // zziplib's plug-in table (open, close, read, seeks, filesize, sys,
        // type, write).
        zzip_plugin_io_handlers ioHandler;
        // Opens the archive at a path through ioHandler; a subclass may wrap it.
        std::function<ZZIP_DIR*(Shared&, const char*)> openArchive;
        ZZIP_DIR* pArchiveDir;
        std::string strArchivePath;
        std::atomic<unsigned long> uiNbOfEntriesOpen;
        unsigned long ulMaxMemberSize;
        unsigned long long ullMaxArchiveSize;
        // What the archive's central directory records of each member, in
        // its order (read when the archive is set).
        struct Member {
            std::string strName;
            std::uint32_t uiCrc;
            unsigned long long ullSize;
            unsigned long long ullCompressedSize;
            unsigned long long ullOffset;
            int iMethod;
        };
        std::vector<Member> vMembers;
        // The first member of each exact name (index into vMembers).
        std::unordered_map<std::string, std::size_t> firstByName;
        // The member zziplib opens for a name and open flags (the first one
        // of that name, by zziplib's own rules), or null.
        const Member* findMember(const std::string& in_strName, int in_iFlags) const;
    };
    typedef std::shared_ptr<Shared> SharedPtr;

    class Entry : public virtual VirtualFileSystem::Entry {
    public:
        explicit Entry(const SharedPtr& in_pShared);
        ~Entry() override;
        const char* getPath() const override { return m_strPath.c_str(); }
        void setPath(const std::string& in_strPath) { m_strPath = in_strPath; }

    protected:
        SharedPtr m_pShared;
        std::string m_strPath;
    };

    class File : public virtual VirtualFileSystem::File, public Entry {
    public:
        explicit File(const SharedPtr& in_pShared);
        ~File() override;
        bool isFile() const override { return true; }
        bool isDirectory() const override { return false; }
        int open(const char* in_szPath, int in_iFlags) override;
        int open(const char* in_szPath, int in_iFlags, unsigned int in_uiMode) override;
        int close() override;
        long write(const void* in_pData, unsigned long in_ulLength) override;
        long read(void* in_pBuffer, unsigned long in_ulLength) override;
        long lseek(long in_lOffset, int in_iWhence) override;
        bool isOpen() const { return m_pFile != nullptr; }

        TELVARO_CLASS_MEM_ALLOCATOR("\"ZIPFileSystemImpl::File\"")

    private:
        // Fails the read: the member does not match its CRC or ends early.
        long corrupt(const std::string& in_strWhy);

        ZZIP_FILE* m_pFile;
        // The member's record, the running CRC of its first m_ullChecked
        // bytes, the read position, and whether the check is done (or failed).
        Shared::Member m_member;
        std::uint32_t m_uiCrc;
        unsigned long long m_ullChecked;
        unsigned long long m_ullPosition;
        bool m_bVerified;
        bool m_bCorrupt;
    };

    class Directory : public virtual VirtualFileSystem::Directory, public Entry {
    public:
        explicit Directory(const SharedPtr& in_pShared);
        ~Directory() override;
        bool isFile() const override { return false; }
        bool isDirectory() const override { return true; }
        int open(const char* in_szPath) override;
        int close() override;
        EntryHandle read() override;
        void rewind() override;
        void seek(long in_lPosition) override;
        bool isOpen() const { return m_pDir != nullptr; }

        TELVARO_CLASS_MEM_ALLOCATOR("\"ZIPFileSystemImpl::Directory\"")

    private:
        // Whether the archive read through m_pDir holds the directory
        // in_strPath (ending in '/'); leaves m_pDir rewound.
        bool holdsDirectory(const std::string& in_strPath);

        ZZIP_DIR* m_pDir;
    };

    ZIPFileSystemImpl();
    ~ZIPFileSystemImpl() override;

    // Opens the archive (a second call replaces and closes the first one).
    bool setZIPArchive(const char* in_szPath);

    FileHandle open(const char* in_szPath, int in_iFlags) override;
    FileHandle open(const char* in_szPath, int in_iFlags, unsigned int in_uiMode) override;
    DirectoryHandle opendir(const char* in_szPath) override;
    bool exists(const char* in_szPath) override;

    static const unsigned long long s_ullDEFAULT_MAX_ARCHIVE_SIZE = 256ull * 1024 * 1024;

    // Opens a path for zziplib's plug-in table: only a regular file (a FIFO
    // or a device is refused without waiting, errno EINVAL and an ERROR
    // line), with in_iFlags and in_uiMode otherwise as open(2) takes them;
    // the descriptor is closed on exec.  -1 (errno set) when refused.
    static int openRegularFile(const char* in_szPath, int in_iFlags, unsigned int in_uiMode);

    // Members larger than this (uncompressed) are refused.
    void setMaxMemberSize(unsigned long in_ulBytes) { m_pShared->ulMaxMemberSize = in_ulBytes; }
    // Archives whose members hold more than this in all (uncompressed) are
    // refused by setZIPArchive.
    void setMaxArchiveSize(unsigned long long in_ullBytes) { m_pShared->ullMaxArchiveSize = in_ullBytes; }
    unsigned long long getMaxArchiveSize() const { return m_pShared->ullMaxArchiveSize; }
    unsigned long getMaxMemberSize() const { return m_pShared->ulMaxMemberSize; }
    // File and Directory objects of this file system that exist.
    unsigned long getNbOfEntriesOpen() const { return m_pShared->uiNbOfEntriesOpen.load(); }
    const std::string& getArchivePath() const { return m_pShared->strArchivePath; }

    // Reads the whole member into out_strData; false (after an ERROR) when it
    // cannot be opened or holds more than in_ulMaxBytes.
    bool readWholeFile(const char* in_szPath, std::string& out_strData, unsigned long in_ulMaxBytes);

protected:
    SharedPtr m_pShared;

private:
    ZIPFileSystemImpl(const ZIPFileSystemImpl&) = delete;
    ZIPFileSystemImpl& operator=(const ZIPFileSystemImpl&) = delete;
};

class ZIPFileSystem : public virtual VirtualFileSystem, public ZIPFileSystemImpl {
public:
    ZIPFileSystem();
    ~ZIPFileSystem() override;

    TELVARO_CLASS_MEM_ALLOCATOR("ZIPFileSystem")
};

} // namespace Telvaro

#endif
