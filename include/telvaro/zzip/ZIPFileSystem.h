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
// a read never hands out more than the cap.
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
#include <functional>
#include <memory>
#include <string>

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
        ZZIP_FILE* m_pFile;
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

    // Members larger than this (uncompressed) are refused.
    void setMaxMemberSize(unsigned long in_ulBytes) { m_pShared->ulMaxMemberSize = in_ulBytes; }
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
