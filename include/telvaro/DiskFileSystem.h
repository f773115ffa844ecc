// VirtualFileSystem over the local file system.
//
// Relative paths (not beginning with '/') are resolved against the file
// system's working directory, set once by its owner with
// setWorkingDirectory(); with none set they resolve against the process's
// current directory.  Nothing else is normalised: "." and ".." parts and
// repeated separators reach the system as written.  Entries keep the path the
// caller gave, not the resolved one.
//
// Locking: a DiskFileSystem takes no lock.  getRealPath() writes one scratch
// text of the file system and the entry count is a plain counter changed when
// entries are created and destroyed, so a file system and its entries are
// used, and its entries released, by one thread at a time; handles may be
// passed between threads under that rule (their counts are thread-safe).
//
// Every entry must be released before its file system; destroying a file
// system that still has entries reports the assertion
// "m_uiNbOfEntriesOpen == 0" and detaches the remaining entries, which keep
// working on what they have open but can open nothing new.
#ifndef TELVARO_DISKFILESYSTEM_H
#define TELVARO_DISKFILESYSTEM_H

#include <telvaro/CachedLLLogger.h>
#include <telvaro/MemAllocator.h>
#include <telvaro/ObjectWithLogger.h>
#include <telvaro/VirtualFileSystem.h>

#include <cstdint>
#include <string>

#include <dirent.h>

namespace Telvaro {

class DiskFileSystem : public virtual VirtualFileSystem, public ObjectWithLogger<CachedLLLogger> {
public:
    // Common part of the disk entries: the owning file system (not owned)
    // and the path text.
    class Entry : public virtual VirtualFileSystem::Entry {
    public:
        explicit Entry(const DiskFileSystem& in_fileSystem);
        ~Entry() override;
        Entry(const Entry&) = delete;
        Entry& operator=(const Entry&) = delete;

        const char* getPath() const override { return m_strPath.c_str(); }
        // The file system this entry belongs to; null once that file system
        // has gone.
        const DiskFileSystem* getFileSystem() const { return m_pFileSystem; }

    protected:
        void setPath(const std::string& in_strPath) { m_strPath = in_strPath; }
        void setPath(const char* in_szPath) { m_strPath = in_szPath; }
        // The path the system calls receive, or null when the file system is gone.
        const char* realPath(const char* in_szPath) const;

    private:
        friend class DiskFileSystem;

        const DiskFileSystem* m_pFileSystem;
        std::string m_strPath;
        // Links of the file system's list of live entries.
        Entry* m_pPrevEntry;
        Entry* m_pNextEntry;
    };

    class File : public virtual VirtualFileSystem::File, public Entry {
    public:
        TELVARO_CLASS_MEM_ALLOCATOR("\"DiskFileSystem::File\"")

        explicit File(const DiskFileSystem& in_fileSystem);
        ~File() override;

        bool isFile() const override { return true; }
        bool isDirectory() const override { return false; }

        // Refuses O_CREAT (a mode is needed to create): logs and gives -1.
        int open(const char* in_szPath, int in_iFlags) override;
        // On an open file, the new file replaces the old one only when it opens.
        int open(const char* in_szPath, int in_iFlags, unsigned int in_uiMode) override;
        int close() override;
        long write(const void* in_pData, unsigned long in_ulLength) override;
        long read(void* in_pBuffer, unsigned long in_ulLength) override;
        long lseek(long in_lOffset, int in_iWhence) override;

        // The system descriptor, -1 while closed.
        int getFileDescriptor() const { return m_iFd; }

    private:
        friend class DiskFileSystem;

        int m_iFd;
    };

    class Directory : public virtual VirtualFileSystem::Directory, public Entry {
    public:
        TELVARO_CLASS_MEM_ALLOCATOR("\"DiskFileSystem::Directory\"")

        explicit Directory(const DiskFileSystem& in_fileSystem);
        ~Directory() override;

        bool isFile() const override { return false; }
        bool isDirectory() const override { return true; }

        int open(const char* in_szPath) override;
        // Always 0.
        int close() override;
        // The next file or directory; entries that are neither (FIFOs,
        // sockets, entries that cannot be opened) are logged and skipped, so
        // an empty handle means the end of the directory (or a read error).
        // Never blocks: files are tested with a non-blocking open.
        EntryHandle read() override;
        void rewind() override;
        void seek(long in_lPosition) override;

    private:
        DIR* m_pDir;
    };

    TELVARO_CLASS_MEM_ALLOCATOR("DiskFileSystem")

    DiskFileSystem();
    ~DiskFileSystem() override;
    DiskFileSystem(const DiskFileSystem&) = delete;
    DiskFileSystem& operator=(const DiskFileSystem&) = delete;

    // Makes in_szPath (resolved against the working directory in force) the
    // working directory when it opens as a directory; stored unresolved, with
    // a '/' appended when it lacks one.  The empty path clears it.
    bool setWorkingDirectory(const char* in_szPath);
    // Empty, or ending in '/'.
    const std::string& getWorkingDirectory() const { return m_strWorkingDirectory; }

    // For a relative path, the working directory followed by the path, in a
    // scratch text valid until the next call; any other path unchanged.
    const char* getRealPath(const char* in_szPath) const;

    FileHandle open(const char* in_szPath, int in_iFlags) override;
    FileHandle open(const char* in_szPath, int in_iFlags, unsigned int in_uiMode) override;
    DirectoryHandle opendir(const char* in_szPath) override;
    // A FIFO or device is tested without blocking.
    bool exists(const char* in_szPath) override;

    // Disk entries of this file system that exist, open or not.
    std::uint64_t getNbOfEntriesOpen() const { return m_uiNbOfEntriesOpen; }

private:
    void attachEntry(Entry& in_entry) const;
    void detachEntry(Entry& in_entry) const;

    std::string m_strWorkingDirectory;
    mutable std::uint64_t m_uiNbOfEntriesOpen;
    mutable std::string m_strRealPath;
    mutable Entry* m_pFirstEntry;
};

} // namespace Telvaro

#endif
