/*
 * Walks a VirtualFileSystem from a root path and prints an indented tree of directories and files,
 * optionally with the first bytes of each file. The constructor registers the options.
 * processCmdlineVarsMap checks them, falls back to the functional test, stores the positional
 * file-system parameters and raises the file-scope print flag. run() calls runSingleUserTest,
 * which has runTest write the tree into m_output and then logs it, and calls runMultiThreadsTest
 * only for the full test. The file system must be handed over with setFileSystem before run, and
 * the application deletes it.
 */
#include <telvaro/VirtualFileSystemTestApplication.h>

#include <telvaro/Logger.h>

#include <fcntl.h>

namespace po = boost::program_options;

TELVARO_FILE_SCOPE_LOGGER("voxmantle.infra.VirtualFileSystemTestApplication")

namespace Telvaro {

namespace {

const char* const s_szFunctionalTestOption = "functional-test";
const char* const s_szFullTestOption = "full-test";
const char* const s_szPrintFileContentOption = "print-file-content";
const char* const s_szFsParametersOption = "fs-parameters";

// Only processCmdlineVarsMap writes this flag, and only printFile and isPrintFileContent read it.
// Being at namespace scope, it is one flag for every instance, and nothing here sets it back to
// false.
bool s_bPrintFileContent = false;

void writeIndent(std::ostream& out, unsigned in_uiIndent) {
    for (unsigned i = 0; i < in_uiIndent; ++i) out << ' ';
}

// With the print flag set, the content is a single read of at most s_uiMaxContentBytes followed by
// " [...]". The marker is written even when the whole file fit.
void printFile(VirtualFileSystem& in_fileSystem, const char* in_szPath, unsigned in_uiIndent, std::ostream& out) {
    writeIndent(out, in_uiIndent);
    out << "+ File " << in_szPath << '\n';
    if (!s_bPrintFileContent) return;

    VirtualFileSystem::FileHandle hFile = in_fileSystem.open(in_szPath, O_RDONLY);
    if (hFile.isNull()) {
        TELVARO_LOG_ERROR(*fileScopeLogger(), "Could not open file " << in_szPath << " for reading");
        return;
    }
    char buffer[VirtualFileSystemTestApplication::s_uiMaxContentBytes];
    const long lRead = hFile->read(buffer, sizeof(buffer));
    // A negative count is a read failure, and a count beyond the buffer is refused before it
    // becomes the length passed to out.write.
    if (lRead < 0 || lRead > static_cast<long>(sizeof(buffer))) {
        TELVARO_LOG_ERROR(*fileScopeLogger(), "Failed to read file " << in_szPath);
        return;
    }
    writeIndent(out, in_uiIndent + VirtualFileSystemTestApplication::s_uiIndentStep);
    out << "Content: \"";
    // Written with an explicit length because the buffer is not NUL-terminated.
    out.write(buffer, lRead);
    out << " [...]\"" << '\n';
}

// The depth check comes before opendir, and the directory's line is printed only once the open
// succeeded, so an unreadable directory leaves a log error but no tree line. The root is depth 0
// and each level adds one, so a directory at depth s_uiMaxDepth is skipped with everything below
// it.
void browseDirectory(VirtualFileSystem& in_fileSystem, const char* in_szPath, unsigned in_uiIndent,
                     unsigned in_uiDepth, std::ostream& out) {
    if (in_uiDepth >= VirtualFileSystemTestApplication::s_uiMaxDepth) {
        TELVARO_LOG_ERROR(*fileScopeLogger(), "Path " << in_szPath << " lies deeper than "
                                                      << VirtualFileSystemTestApplication::s_uiMaxDepth
                                                      << " directory levels; not browsed");
        return;
    }
    VirtualFileSystem::DirectoryHandle hDirectory = in_fileSystem.opendir(in_szPath);
    if (hDirectory.isNull()) {
        TELVARO_LOG_ERROR(*fileScopeLogger(),
                          "Path " << in_szPath << " does not exist or you do not have the required permissions to read it");
        return;
    }
    writeIndent(out, in_uiIndent);
    out << "+ Directory " << in_szPath << '\n';

    const unsigned uiChildIndent = in_uiIndent + VirtualFileSystemTestApplication::s_uiIndentStep;
    // Reads until a null handle. Entries without a path, and entries that are neither file nor
    // directory, are passed over without a message.
    for (VirtualFileSystem::EntryHandle hEntry = hDirectory->read(); !hEntry.isNull(); hEntry = hDirectory->read()) {
        const char* szChildPath = hEntry->getPath();
        if (!szChildPath) continue;
        if (hEntry->isFile()) printFile(in_fileSystem, szChildPath, uiChildIndent, out);
        else if (hEntry->isDirectory())
            browseDirectory(in_fileSystem, szChildPath, uiChildIndent, in_uiDepth + 1, out);
    }
}

} // namespace

VirtualFileSystemTestApplication::VirtualFileSystemTestApplication(Logger& in_logger, const char* in_szName)
    : ApplicationImpl(in_logger, in_szName),
      m_vFsParameters(),
      m_pFileSystem(nullptr),
      m_strRootPath(),
      m_output(),
      m_bFullTest(false),
      m_bFunctionalTest(false),
      m_bPrintFileContent(false) {
    m_allowedOptions.add_options()
        (s_szFunctionalTestOption, po::bool_switch(&m_bFunctionalTest),
         "only test read operations from file system (default)")
        (s_szFullTestOption, po::bool_switch(&m_bFullTest),
         "test read operation in multi-users/multi-threads conditions")
        (s_szPrintFileContentOption, po::bool_switch(&m_bPrintFileContent), "print file content of file listed");
    // Kept out of m_allowedOptions so writeUsage does not list it. The -1 below gives this option
    // every remaining positional argument.
    m_hiddenOptions.add_options()
        (s_szFsParametersOption, po::value<std::vector<std::string>>(), "parameters for filesystem");
    m_positionalOptions.add(s_szFsParametersOption, -1);
}

VirtualFileSystemTestApplication::~VirtualFileSystemTestApplication() {
    delete m_pFileSystem;
    m_pFileSystem = nullptr;
}

// Takes ownership. Handing back the pointer already held returns before the delete, which would
// otherwise destroy it. Passing nullptr leaves no file system, which runSingleUserTest reports as
// a failure.
void VirtualFileSystemTestApplication::setFileSystem(VirtualFileSystem* in_pFileSystem) {
    if (in_pFileSystem == m_pFileSystem) return;
    delete m_pFileSystem;
    m_pFileSystem = in_pFileSystem;
}

bool VirtualFileSystemTestApplication::isPrintFileContent() { return s_bPrintFileContent; }

void VirtualFileSystemTestApplication::writeUsage(std::ostream& out) const {
    out << "Usage : " << getProgname() << " [options] [fs parameters]" << '\n' << m_allowedOptions;
}

bool VirtualFileSystemTestApplication::processCmdlineVarsMap(const po::variables_map& in_vm) {
    TraceScope traceScope(m_logger, "VirtualFileSystemTestApplication::processCmdlineVarsMap",
                          m_logger.getKnownLogLevel());
    if (!ApplicationImpl::processCmdlineVarsMap(in_vm)) return false;
    // Help or parameter-info requests succeed here, before the mode checks, so they never fail on
    // conflicting modes.
    if (isHelpRequested() || !getParamInfoRegexps().empty()) return true;

    bool bResult = true;
    const bool bFunctional = in_vm.count(s_szFunctionalTestOption) && in_vm[s_szFunctionalTestOption].as<bool>();
    const bool bFull = in_vm.count(s_szFullTestOption) && in_vm[s_szFullTestOption].as<bool>();
    // Neither switch means the functional test. Both together is an error, yet the parameters and
    // print flag below are still stored before false is returned.
    if (!bFunctional && !bFull) {
        m_bFunctionalTest = true;
    } else if (bFunctional && bFull) {
        TELVARO_LOG_ERROR(m_logger, "You cannot use both --" << s_szFunctionalTestOption << " and --"
                                                             << s_szFullTestOption << " options");
        bResult = false;
    }
    if (in_vm.count(s_szFsParametersOption))
        m_vFsParameters = in_vm[s_szFsParametersOption].as<std::vector<std::string>>();
    if (in_vm.count(s_szPrintFileContentOption) && in_vm[s_szPrintFileContentOption].as<bool>())
        s_bPrintFileContent = true;
    return bResult;
}

bool VirtualFileSystemTestApplication::run() {
    TraceScope traceScope(m_logger, "VirtualFileSystemTestApplication::run", m_logger.getKnownLogLevel());
    // Forced to INFO with the cached level refreshed, so the tree logged at INFO appears whatever
    // level was configured.
    m_logger.setLogLevel(INFO_LOG_LEVEL);
    m_logger.refreshCachedLogLevel();
    bool bResult = runSingleUserTest();
    // The && short-circuits, so the multi-thread test is skipped once the single-user test failed.
    if (m_bFullTest) bResult = bResult && runMultiThreadsTest();
    return bResult;
}

bool VirtualFileSystemTestApplication::runSingleUserTest() {
    TraceScope traceScope(m_logger, "VirtualFileSystemTestApplication::runSingleUserTest",
                          m_logger.getKnownLogLevel());
    if (!m_pFileSystem) {
        // Nothing to walk: a program that forgot its file system fails
        // instead of crashing.
        TELVARO_LOG_ERROR(m_logger, "no file system to test");
        return false;
    }
    // m_output is not emptied here, so a second call would log the earlier tree again ahead of the
    // new one.
    runTest(*m_pFileSystem, m_strRootPath.c_str(), m_output);
    TELVARO_LOG_INFO(m_logger, '\n' << m_output.str());
    return true;
}

bool VirtualFileSystemTestApplication::runMultiThreadsTest() {
    TraceScope traceScope(m_logger, "VirtualFileSystemTestApplication::runMultiThreadsTest",
                          m_logger.getKnownLogLevel());
    return true;
}

std::ostream& VirtualFileSystemTestApplication::runTest(VirtualFileSystem& in_fileSystem, const char* in_szPath,
                                                        std::ostream& out) {
    const Logger& logger = *fileScopeLogger();
    TraceScope traceScope(logger, "VirtualFileSystemTestApplication::runTest", logger.getKnownLogLevel());
    // A null path is browsed as the empty string, starting at indent 0 and depth 0. The stream is
    // returned for chaining.
    browseDirectory(in_fileSystem, in_szPath ? in_szPath : "", 0, 0, out);
    return out;
}

} // namespace Telvaro
