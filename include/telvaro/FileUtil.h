// Directory and file helpers over the POSIX file system: making directory
// trees, deleting files and trees, and moving a file or directory aside under
// a time-stamped name while keeping a bounded number of such copies.
//
// These are plain helpers at namespace scope (Telvaro::Directory,
// Telvaro::File).  The virtual file system's entry classes are nested in
// their file system (VirtualFileSystem::File, DiskFileSystem::Directory, ...),
// so code inside those classes names these helpers Telvaro::File and
// Telvaro::Directory.
#ifndef TELVARO_FILEUTIL_H
#define TELVARO_FILEUTIL_H

#include <cstddef>
#include <string>

namespace Telvaro {

class Directory {
public:
    Directory() = delete;

    // Makes the directory with the permission bits in_uiMode (less the umask)
    // and, with in_bRecursive, its missing parents (same mode).  True when the
    // path is a directory afterwards, made here or found (a symbolic link to a
    // directory counts); false otherwise, with errno telling why.  An existing
    // entry that is not a directory gives false without a log; a path that
    // cannot be examined is logged at ERROR.  Safe against other threads or
    // processes making the same tree at the same time.
    static bool make(const char* in_szPath, unsigned in_uiMode, bool in_bRecursive);

    // Makes, with its parents, the directory that will hold the given file:
    // the text before the last "/" or "\"; "/" for a file directly under the
    // root.  A bare file name has nothing to make: true.
    static bool makeFromFullFilePath(const std::string& in_strFullFilePath, unsigned in_uiMode);
};

class File {
public:
    File() = delete;

    // Deletes a file (or any other non-directory entry: a symbolic link itself,
    // never what it points to; a FIFO, a socket) or, with in_bRecursive, a
    // directory and everything below it.  Symbolic links met on the way are
    // removed, never followed, so nothing outside the tree is touched.  With
    // in_bForceWrite an entry lacking its owner's write permission gets it
    // (plus read and search for a directory) once and is tried again.  With
    // in_bLogDeleted every deleted path is written at INFO.  True when the
    // entry is gone (a path that does not exist counts as gone, with a WARN);
    // false when something could not be deleted, logged at ERROR; what was
    // deleted before stays deleted.  Refuses the root directory.
    static bool deleteFileDir(const char* in_szPath, bool in_bForceWrite, bool in_bLogDeleted, bool in_bRecursive);

    // Moves a file or directory aside under its time-stamped name: the name,
    // ".", the year, month, day, hour, minute and second of its modification
    // time in local time joined by "_" (no leading zeros), then the file's
    // extension; /var/log/app.log modified on 7 March 2009 at 04:05:06
    // becomes /var/log/app.2009_3_7_4_5_6.log.  The copy goes to its own
    // directory or, when in_szTargetDir is not null, into that directory
    // (made when missing).  With in_uiKeepCount not 0 the oldest earlier
    // copies (entries named exactly like a copy of this entry) are deleted
    // first so that at most in_uiKeepCount copies remain with the new one.
    // An existing entry of the new name is never replaced.
    // True when the entry was renamed and every pruning deletion succeeded;
    // false otherwise: the entry does not exist (errno ENOENT, DEBUG line) or
    // a step failed (ERROR line).
    static bool renameWithTimestamp(const char* in_szPath, unsigned in_uiKeepCount, const char* in_szTargetDir);

    // Opens a configuration or data file named from outside for reading.
    // The open never blocks (a FIFO or a device is opened without waiting
    // for a writer) and only a regular file is accepted (symbolic links are
    // followed).  The descriptor returned is blocking again and closed on
    // exec; the caller closes it.  -1 when the path cannot be opened or is
    // not a regular file, with out_strError telling why (no log line) and,
    // when given, *out_pNotRegular telling whether the path was opened but is
    // no regular file.
    static int openRegularForReading(const char* in_szPath, std::string& out_strError,
                                     bool* out_pNotRegular = nullptr);

    // What became of readRegular.
    enum ReadStatus { eREAD_OK, eREAD_OPEN_FAILED, eREAD_NOT_REGULAR, eREAD_TOO_BIG, eREAD_FAILED };

    // Reads the whole of a regular file opened as above into out_strBytes.
    // A file holding more than in_uiMaxBytes is refused without reading
    // further (out_strError "more than the <in_uiMaxBytes> bytes").  Anything
    // but eREAD_OK comes with out_strError telling why (no log line).
    static ReadStatus readRegular(const char* in_szPath, std::size_t in_uiMaxBytes, std::string& out_strBytes,
                                  std::string& out_strError);
};

} // namespace Telvaro

#endif
