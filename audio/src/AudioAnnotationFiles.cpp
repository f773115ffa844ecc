// Operations on annotated WAV files on disk: add, copy and clear annotations.
// Each target is rewritten through a temporary file in its own directory that
// replaces it only once the whole file has been written.
#include <telvaro/audio/AnnotatedFile.h>

#include <telvaro/FileUtil.h>
#include <telvaro/Logger.h>
#include <telvaro/StringUtil.h>

#include <ext/stdio_filebuf.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Runs whole-file annotation operations on WAV files named by path. Each reads the file into a
// fresh AnnotatedFile through a descriptor opened by File::openRegularForReading, changes its
// m_vAnnotations, and writes it back into a temporary file in the same directory, which is renamed
// over the target. Failures are logged at ERROR and returned as false, and the target is replaced
// only by a successful rename. Operations from one file into another read both files, because the
// output's own parsed tree is what gets rewritten.
TELVARO_FILE_SCOPE_LOGGER("voxmantle.audio.annotation")

namespace Telvaro {
namespace Audio {

namespace {

typedef AnnotatedFile::Annotation Annotation;

bool readAnnotatedFile(const std::string& in_strFile, AnnotatedFile& io_file, const char* in_szOpenError,
                       const char* in_szParseError) {
    // Regular files only, opened without waiting on a FIFO or a device.
    std::string strError;
    bool bNotRegular = false;
    const int iFd = File::openRegularForReading(in_strFile.c_str(), strError, &bNotRegular);
    if (iFd == -1) {
        TELVARO_LOG_ERROR(*fileScopeLogger(),
                          in_szOpenError << in_strFile << (bNotRegular ? ": " + strError : std::string()));
        return false;
    }
    // In libstdc++, a stdio_filebuf built from a descriptor closes it on destruction, so the
    // descriptor is released on every return path.
    __gnu_cxx::stdio_filebuf<char> buffer(iFd, std::ios::in | std::ios::binary);
    std::istream in(&buffer);
    io_file.readFromWAV(in);
    if (in.fail() || in.bad()) {
        TELVARO_LOG_ERROR(*fileScopeLogger(), in_szParseError << in_strFile);
        return false;
    }
    return true;
}

// write may accept fewer bytes than asked: 4096 of 10000 leaves 5904 for the next round. An
// interrupted call is retried, and any other error fails.
bool writeAll(int in_fd, const std::string& in_strBytes) {
    const char* p = in_strBytes.data();
    std::size_t uiLeft = in_strBytes.size();
    while (uiLeft > 0) {
        const ssize_t n = ::write(in_fd, p, uiLeft);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        uiLeft -= static_cast<std::size_t>(n);
    }
    return true;
}

// Writes io_file under the name in_strFile: into a new temporary file in the
// same directory, renamed over the target once complete.  Only a regular
// file is rewritten: a symbolic link is refused, so that nothing outside the
// target's directory is ever written.
bool writeAnnotatedFile(const std::string& in_strFile, AnnotatedFile& io_file, const char* in_szOpenError) {
    struct stat st;
    // lstat does not follow links, so a symbolic link shows up as not regular and is refused
    // below.
    if (::lstat(in_strFile.c_str(), &st) != 0) {
        TELVARO_LOG_ERROR(*fileScopeLogger(), in_szOpenError << in_strFile);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        TELVARO_LOG_ERROR(*fileScopeLogger(), in_szOpenError << in_strFile
                                                  << " (not a regular file; symbolic links are not rewritten)");
        return false;
    }
    const std::string::size_type uiSlash = in_strFile.rfind('/');
    // For "rec/a.wav" the temporary is "rec/.a.wav.XXXXXX", and for a bare "a.wav" it is
    // "./.a.wav.XXXXXX". This keeps it in the target's directory so that rename can replace the
    // target.
    const std::string strDir = uiSlash == std::string::npos ? std::string(".") : in_strFile.substr(0, uiSlash + 1);
    const std::string strBase = uiSlash == std::string::npos ? in_strFile : in_strFile.substr(uiSlash + 1);
    std::string strTemp = strDir + (uiSlash == std::string::npos ? "/" : "") + "." + strBase + ".XXXXXX";
    std::vector<char> tempName(strTemp.begin(), strTemp.end());
    tempName.push_back('\0');
    // mkstemp replaces the six X's in place and creates the file exclusively. Only the target's
    // permission bits are then copied, not its owner.
    const int fd = ::mkstemp(tempName.data());
    if (fd < 0) {
        TELVARO_LOG_ERROR(*fileScopeLogger(), in_szOpenError << in_strFile);
        return false;
    }
    strTemp = tempName.data();
    (void)::fchmod(fd, st.st_mode & 07777);

    // The whole file is built in memory first, so a failed writeToWAV leaves only the empty
    // temporary, which is unlinked.
    std::ostringstream out(std::ios::out | std::ios::binary);
    io_file.writeToWAV(out);
    bool bOk = !out.fail() && !out.bad();
    if (bOk) bOk = writeAll(fd, out.str());
    // A failed close also counts as a failed write, so the target is not replaced.
    if (::close(fd) != 0) bOk = false;
    if (bOk && ::rename(strTemp.c_str(), in_strFile.c_str()) != 0) bOk = false;
    if (!bOk) {
        ::unlink(strTemp.c_str());
        TELVARO_LOG_ERROR(*fileScopeLogger(), "Error writing WAV file : " << in_strFile);
        return false;
    }
    return true;
}

// The two files of an operation from one file into another, the input
// first; false (with the error line) at the first that cannot be read.
bool readInputAndOutput(const std::string& in_strInFile, AnnotatedFile& io_input, const std::string& in_strOutFile,
                        AnnotatedFile& io_output) {
    // The output is not opened when the input fails.
    return readAnnotatedFile(in_strInFile, io_input, "Could not open input file : ",
                             "Error parsing input WAV file : ") &&
           readAnnotatedFile(in_strOutFile, io_output, "Could not open output file for reading: ",
                             "Error parsing output WAV file : ");
}

} // namespace

bool AnnotatedFile::addAnnotation(const std::string& in_strFile, const Annotation& in_a) {
    AnnotatedFile file;
    if (!readAnnotatedFile(in_strFile, file, "Could not open file : ", "Error parsing WAV file : ")) return false;
    file.m_vAnnotations.push_back(in_a);
    return writeAnnotatedFile(in_strFile, file, "Could not open output file for writing: ");
}

bool AnnotatedFile::addAnnotations(const std::string& in_strInFile, const std::string& in_strOutFile) {
    AnnotatedFile input, output;
    if (!readInputAndOutput(in_strInFile, input, in_strOutFile, output)) return false;
    // The output's own annotations come first, then the input's. Times are in seconds, so they are
    // rounded to the output's sample rate when written.
    output.m_vAnnotations.insert(output.m_vAnnotations.end(), input.m_vAnnotations.begin(),
                                 input.m_vAnnotations.end());
    return writeAnnotatedFile(in_strOutFile, output, "Could not open output file for writing: ");
}

bool AnnotatedFile::copyAnnotations(const std::string& in_strInFile, const std::string& in_strOutFile) {
    AnnotatedFile input, output;
    if (!readInputAndOutput(in_strInFile, input, in_strOutFile, output)) return false;
    // Replaces the output's annotations entirely.
    output.m_vAnnotations = input.m_vAnnotations;
    return writeAnnotatedFile(in_strOutFile, output, "Could not open out_file for writing: ");
}

bool AnnotatedFile::clearAnnotations(const std::string& in_strFile) {
    AnnotatedFile file;
    if (!readAnnotatedFile(in_strFile, file, "Could not open ile for reading: ", "Error parsing WAV file : ")) {
        return false;
    }
    // With nothing left, writeToWAV removes the annotation chunks and any label list left empty.
    file.m_vAnnotations.clear();
    return writeAnnotatedFile(in_strFile, file, "Could not file for writing: ");
}

// Removes the annotations whose printed name matches the pattern, ignoring case, then rewrites the
// file even when none matched.
bool AnnotatedFile::clearAnnotations(const std::string& in_strFile, const std::string& in_strPattern) {
    AnnotatedFile file;
    if (!readAnnotatedFile(in_strFile, file, "Could not open ile for reading: ", "Error parsing WAV file : ")) {
        return false;
    }
    unsigned uiCleared = 0;
    try {
        // Compiled at the first annotation: a file without annotations never
        // compiles the pattern.
        BoostRegex regex;
        bool bCompiled = false;
        for (AnnotationVector::iterator it = file.m_vAnnotations.begin(); it != file.m_vAnnotations.end();) {
            if (!bCompiled) {
                // boost::regex_error derives from std::runtime_error, so an invalid pattern is
                // caught below and the file is left unwritten. A file without annotations never
                // compiles the pattern and succeeds whatever it is.
                regex.assign(in_strPattern.c_str(), boost::regex::perl | boost::regex::icase);
                bCompiled = true;
            }
            // regex_match needs the whole name to match: "DTMF_.*" clears DTMF_1 but not
            // CPA_DTMF_1.
            if (BoostRegex::regex_match(Annotation::getAnnotationTypeString(it->m_eType), regex)) {
                it = file.m_vAnnotations.erase(it);
                ++uiCleared;
            } else {
                ++it;
            }
        }
    } catch (const std::runtime_error&) {
        TELVARO_LOG_ERROR(*fileScopeLogger(), "Unexpected std::runtime exception caught in clearAnnotations with regex: \""
                                                  << in_strPattern << "\"");
        return false;
    }
    TELVARO_LOG_INFO(*fileScopeLogger(),
                     "Number of annotations cleared in file " << in_strFile << " : " << uiCleared);
    return writeAnnotatedFile(in_strFile, file, "Could not file for writing: ");
}

} // namespace Audio
} // namespace Telvaro
