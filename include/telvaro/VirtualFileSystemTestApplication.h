// Frame of the programs that exercise a VirtualFileSystem implementation:
// walks the file system from a root path and logs the tree of its
// directories and files (optionally with the first 100 bytes of each file)
// at INFO on the application logger.
//
// Options: "functional-test" (default), "full-test", "print-file-content";
// every positional argument goes to the file-system parameters.  The derived
// program creates the file system (usually from those parameters), sets it
// and the root path, then calls run().
#ifndef TELVARO_VIRTUALFILESYSTEMTESTAPPLICATION_H
#define TELVARO_VIRTUALFILESYSTEMTESTAPPLICATION_H

#include <telvaro/ApplicationImpl.h>
#include <telvaro/VirtualFileSystem.h>

#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace Telvaro {

class VirtualFileSystemTestApplication : public ApplicationImpl {
public:
    VirtualFileSystemTestApplication(Logger& in_logger, const char* in_szName);
    ~VirtualFileSystemTestApplication() override;

    // "Usage : <progname> [options] [fs parameters]" and the allowed options.
    void writeUsage(std::ostream& out) const override;
    // False when both test options were given.
    bool processCmdlineVarsMap(const boost::program_options::variables_map& in_vm) override;
    // The single-user test, then (with "full-test") the multi-user one.
    bool run() override;

    bool runSingleUserTest();
    // Nothing in this frame; true.  Programs may override it.
    virtual bool runMultiThreadsTest();

    // Writes the tree found under in_szPath into out.  Unreadable
    // directories and files are logged at ERROR and skipped.
    static std::ostream& runTest(VirtualFileSystem& in_fileSystem, const char* in_szPath, std::ostream& out);

    // Takes ownership (a file system set before is deleted).
    void setFileSystem(VirtualFileSystem* in_pFileSystem);
    void setRootPath(const std::string& in_strRootPath) { m_strRootPath = in_strRootPath; }

    const std::vector<std::string>& getFsParameters() const { return m_vFsParameters; }
    bool isFullTest() const { return m_bFullTest; }
    bool isFunctionalTest() const { return m_bFunctionalTest; }
    // The switch shared by every instance; set by "print-file-content",
    // never cleared.
    static bool isPrintFileContent();

    // Spaces added per tree level.
    static const unsigned s_uiIndentStep = 2;
    // Bytes of each file shown with "print-file-content".
    static const unsigned s_uiMaxContentBytes = 100;
    // Directory levels walked at most (a looping file system ends there).
    static const unsigned s_uiMaxDepth = 256;

protected:
    std::vector<std::string> m_vFsParameters;
    VirtualFileSystem* m_pFileSystem;
    std::string m_strRootPath;
    std::ostringstream m_output;
    bool m_bFullTest;
    bool m_bFunctionalTest;
    bool m_bPrintFileContent;
};

} // namespace Telvaro

#endif
