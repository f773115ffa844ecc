// The file-access interface through which data files are loaded, so the same
// loader works on a directory tree (DiskFileSystem) and on an archive.
//
// Every object a file system hands out comes wrapped in a ManagedHandle with
// a thread-safe count of its own; an empty handle is the only failure report
// of open(), opendir() and Directory::read().  The entry classes are nested
// here (VirtualFileSystem::File, VirtualFileSystem::Directory), apart from the
// namespace-level Directory and File helpers that make and delete paths.
//
// Flags and whence values are the POSIX ones (O_RDONLY, O_CREAT, SEEK_SET...),
// permission bits the POSIX mode bits.  Paths are zero-terminated and never
// null; implementations refuse a null path as a failure.
#ifndef TELVARO_VIRTUALFILESYSTEM_H
#define TELVARO_VIRTUALFILESYSTEM_H

#include <telvaro/Handle.h>
#include <telvaro/ManagedHandle.h>
#include <telvaro/Object.h>

namespace Telvaro {

class VirtualFileSystem : public virtual Object {
public:
    class Entry;
    class File;
    class Directory;

    typedef ManagedHandle<Entry, TSReferenceCount> EntryHandle;
    typedef ManagedHandle<File, TSReferenceCount> FileHandle;
    typedef ManagedHandle<Directory, TSReferenceCount> DirectoryHandle;

    // Something found in or opened through a file system.
    class Entry : public virtual Object {
    public:
        ~Entry() override {}
        // The path under which the entry was opened or found; empty before that.
        virtual const char* getPath() const = 0;
        virtual bool isFile() const = 0;
        virtual bool isDirectory() const = 0;
    };

    class File : public virtual Entry {
    public:
        ~File() override {}
        // 0 or -1.  Never creates a file: flags holding O_CREAT are refused,
        // creating needs the permission bits of the three-argument form.
        virtual int open(const char* in_szPath, int in_iFlags) = 0;
        virtual int open(const char* in_szPath, int in_iFlags, unsigned int in_uiMode) = 0;
        // 0 or -1.
        virtual int close() = 0;
        // Bytes written, or -1.
        virtual long write(const void* in_pData, unsigned long in_ulLength) = 0;
        // Bytes read (0 at the end of the file), or -1.
        virtual long read(void* in_pBuffer, unsigned long in_ulLength) = 0;
        // New offset from the start of the file, or -1.
        virtual long lseek(long in_lOffset, int in_iWhence) = 0;
    };

    class Directory : public virtual Entry {
    public:
        ~Directory() override {}
        // 0 or -1.
        virtual int open(const char* in_szPath) = 0;
        virtual int close() = 0;
        // The next entry, closed, whose getPath() names the child within this
        // directory so that it opens through the same file system; empty at
        // the end.  Never "." or "..".
        virtual EntryHandle read() = 0;
        // The next read() starts again with the first entry.
        virtual void rewind() = 0;
        // Positions the directory stream (0 is the start).
        virtual void seek(long in_lPosition) = 0;
    };

    ~VirtualFileSystem() override {}

    // Empty handle on failure.
    virtual FileHandle open(const char* in_szPath, int in_iFlags) = 0;
    virtual FileHandle open(const char* in_szPath, int in_iFlags, unsigned int in_uiMode) = 0;
    virtual DirectoryHandle opendir(const char* in_szPath) = 0;
    // True when the path opens as a directory or, failing that, as a file
    // for reading.
    virtual bool exists(const char* in_szPath) = 0;
};

} // namespace Telvaro

#endif
