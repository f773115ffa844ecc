// Thin layer over the operating system: path strings, running a program and
// waiting for it, the kernel thread id, vsnprintf with a size hint, compiler
// type names, and the process abort used by fatal assertions.
#ifndef TELVARO_OS_H
#define TELVARO_OS_H

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Telvaro {

class ROConfiguration;

// Stateless helpers grouped under one name.  They log on "voxmantle.infra.os".
class OS {
public:
    OS() = delete;

    struct DiskUsage {
        std::uint64_t m_ui64TotalBytes;
        std::uint64_t m_ui64AvailableBytes;
    };

    // The C library's isspace on c (taken as an unsigned char, so characters
    // above 127 are valid input).
    static bool isspace(char in_c);

    // A compiler type name without its leading decimal digits ("10StackTrace"
    // gives "StackTrace").  Null reports an assertion failure and gives "???".
    static const char* typeIdName(const char* in_szTypeIdName);

    // True when the path is not null and does not begin with "/".
    static bool isPathRelative(const char* in_szPath);

    // The C library's vsnprintf; when that reports -1, twice in_uiSize (at most
    // INT_MAX) as the size to try next.  A null buffer only measures; a null
    // format reports an assertion failure, writes an empty text and gives 0.
    static int vsnprintf(char* in_pBuffer, std::size_t in_uiSize, const char* in_szFormat, va_list in_args);

    // Kernel id of the calling thread.
    static long gettid();

    // Path without its last "/" and what follows, or empty without a "/".
    // False (and out empty) only for a null path.
    static bool stripFileName(const char* in_szPath, std::string& out_strResult);
    // Text after the path's last "/", or the whole path.  False for null.
    static bool stripPath(const char* in_szPath, std::string& out_strResult);
    // As stripPath, then without the last "." and what follows it.  False for null.
    static bool stripPathAndExtension(const char* in_szPath, std::string& out_strResult);
    // Same as stripPathAndExtension.
    static bool getFileBaseName(const char* in_szPath, std::string& out_strResult);

    // Runs the program in_vArgv[0] (a path, not searched in PATH) with the
    // argument vector in_vArgv, without a shell, and waits for it.  The child
    // keeps standard input, output and error; every other descriptor is closed.
    // Returns the exit status (0..255), or -1 when the vector is empty or holds
    // a zero character, the fork fails, or a signal ended the child.  A program
    // that cannot be started gives 1.
    static int executeCommand(const std::vector<std::string>& in_vArgv);

    // The string parameter "voxmantle.registry." + in_szValueName of the
    // configuration; false (out unchanged) when absent or not a string.
    static bool GetRegistryString(const ROConfiguration& in_config, const char* in_szValueName,
                                  std::string& out_strValue);

    // Not implemented: zeroes usage, reports an assertion failure, gives false.
    static bool getDiskUsage(const char* in_szPath, DiskUsage& out_usage);
    // The absolute path of an existing file or directory, with ".", ".." and
    // symbolic links resolved (realpath).  False, with an ERROR naming the
    // path and the reason, when it cannot be resolved (out unchanged).
    static bool getCanonicalPath(const char* in_szPath, std::string& out_strResult);
    // The same without the ERROR line: the reason is given in out_strError,
    // for a caller that reports many failures at once.
    static bool getCanonicalPath(const char* in_szPath, std::string& out_strResult, std::string& out_strError);
};

// SIGCHLD handler that does nothing (installed while executeCommand waits).
extern "C" void ignore_sigchld(int in_iSignal);

// Logs FATAL "aborting" on "voxmantle.infra.Debug" when logging is configured,
// shuts the logging library down (flushing every appender), then ends the
// process with SIGABRT.
[[noreturn]] void abort();

} // namespace Telvaro

#endif
