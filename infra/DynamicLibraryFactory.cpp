// Opening one shared library by base name.
#include <telvaro/DynamicLibrary.h>

#include <ace/Cleanup.h>
#include <ace/DLL.h>
#include <ace/Object_Manager.h>

#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <new>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.infra.DynlibObjectFactory")

namespace Telvaro {

namespace {

// The mode every library is opened with: all symbols bound at once, visible
// to libraries loaded afterwards, never unmapped.
const int s_iOPEN_MODE = RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE;

bool isRegularFile(const std::string& in_strPath) {
    struct stat st;
    return ::stat(in_strPath.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The folder holding this library (where the libraries of the same build
// or installation lie), with a trailing "/"; empty when it cannot be told.
std::string ownLibraryFolder() {
    Dl_info info;
    if (::dladdr(reinterpret_cast<const void*>(&ownLibraryFolder), &info) == 0 || !info.dli_fname) return std::string();
    const std::string strPath(info.dli_fname);
    const std::string::size_type slash = strPath.rfind('/');
    if (strPath.empty() || strPath[0] != '/' || slash == std::string::npos) return std::string();
    return strPath.substr(0, slash + 1);
}

} // namespace

std::vector<std::string> DynlibObjectFactoryNoT::getSearchFolders() {
    std::vector<std::string> vFolders;
    if (const char* szPath = std::getenv("LD_LIBRARY_PATH")) {
        const std::string strPath(szPath);
        std::string::size_type start = 0;
        while (start <= strPath.size()) {
            std::string::size_type end = strPath.find(':', start);
            if (end == std::string::npos) end = strPath.size();
            // Empty entries mean the working directory to the system loader,
            // and relative ones depend on it: neither is searched.
            if (end > start && strPath[start] == '/') {
                std::string strDir = strPath.substr(start, end - start);
                if (strDir.back() != '/') strDir += '/';
                vFolders.push_back(strDir);
            }
            start = end + 1;
        }
    }
    const std::string strOwn = ownLibraryFolder();
    if (!strOwn.empty()) vFolders.push_back(strOwn);
    return vFolders;
}

DynlibObjectFactoryNoT::DynlibObjectFactoryNoT() : m_logger(*fileScopeLogger()), m_pDLL() {}

DynlibObjectFactoryNoT::~DynlibObjectFactoryNoT() {
    TELVARO_TRACE_SCOPE(m_logger, "~DynlibObjectFactoryNoT");
    m_pDLL = DLLHandle();
}

bool DynlibObjectFactoryNoT::isValidBasename(const char* in_szDynLibBasename) {
    return in_szDynLibBasename && *in_szDynLibBasename && !std::strchr(in_szDynLibBasename, '/') &&
           !std::strstr(in_szDynLibBasename, "..");
}

bool DynlibObjectFactoryNoT::openDynlib(const char* in_szDynLibBasename) {
    static const char* const s_szScope = "DynlibObjectFactoryNoT::openDynlib";
    TELVARO_TRACE_SCOPE(m_logger, s_szScope);
    TELVARO_LOG_DEBUG(m_logger, s_szScope << " : "
                                          << "in_szDynLibBasename=" << (in_szDynLibBasename ? in_szDynLibBasename : "(null)"));

    if (!isValidBasename(in_szDynLibBasename)) {
        TELVARO_LOG_ERROR(m_logger, "Refused dynamic library name \""
                                        << (in_szDynLibBasename ? in_szDynLibBasename : "(null)")
                                        << "\" : a library is named by its base name, without \"/\" or \"..\"");
        m_pDLL = DLLHandle();
        return false;
    }

    // Keeps a second reference to the library object until process exit,
    // whatever happens to the factory.
    class DLLPtr : public ACE_Cleanup {
    public:
        DLLPtr(const DLLHandle& in_pDLL, const Logger& in_logger) : m_pDLL(in_pDLL), m_logger(in_logger) {
            TELVARO_TRACE_SCOPE(m_logger, "DynlibObjectFactoryNoT::DLLPtr ctor");
        }
        ~DLLPtr() override {
            TELVARO_TRACE_SCOPE(m_logger, "DynlibObjectFactoryNoT::DLLPtr dtor");
            releaseDLLAtExit();
        }

    private:
        // Drops the last reference to the library object, which closes it
        // inside ACE (its DLL handle's lock, then ACE's singleton lock).
        // Kept out of line, together with dropReference, so that this frame
        // names that closing in ThreadSanitizer's reports: .ci/tsan.supp
        // suppresses the lock-order report it causes, and only that one.
        __attribute__((noinline)) void releaseDLLAtExit() { dropReference(m_pDLL); }
        __attribute__((noinline)) static void dropReference(DLLHandle& io_pDLL) { io_pDLL = DLLHandle(); }

        DLLHandle m_pDLL;
        Logger m_logger;
    };

    m_pDLL = DLLHandle(new ACE_DLL(true));

    // Every library object is closed by ACE's object manager when it exits,
    // on the thread that runs its exit hooks.  Once it has begun (the
    // at-exit list refuses new entries), a library opened now would be
    // closed by whichever thread drops the last reference, at the same time
    // as ACE unloads its own records of the libraries: refused.
    DLLPtr* pAtExit = new (std::nothrow) DLLPtr(m_pDLL, m_logger);
    if (!pAtExit || ACE_Object_Manager::at_exit(pAtExit, nullptr, "Telvaro::DynlibObjectFactoryNoT::DLLPtr") != 0) {
        delete pAtExit;
        TELVARO_LOG_ERROR(m_logger, "Refused to load dynamic library \""
                                        << in_szDynLibBasename << "\" : "
                                        << (pAtExit ? "the process is exiting" : "out of memory"));
        m_pDLL = DLLHandle();
        return false;
    }

    // Only "lib" + base name + ".so" is ever opened, and only by its full
    // path in a folder found above: a bare name would let the system loader
    // search the LD_LIBRARY_PATH the process started with, whose empty
    // entries name the working directory.
    const std::string strFileName = std::string("lib") + in_szDynLibBasename + ".so";
    const std::vector<std::string> vFolders = getSearchFolders();
    std::string strOpenFailure;
    bool bOpened = false;
    for (const std::string& strFolder : vFolders) {
        const std::string strPath = strFolder + strFileName;
        if (!isRegularFile(strPath)) continue;
        void* pHandle = ::dlopen(strPath.c_str(), s_iOPEN_MODE);
        if (!pHandle) {
            const char* szReason = ::dlerror();
            strOpenFailure = strPath + " could not be opened : " + (szReason ? szReason : "?");
            TELVARO_LOG_DEBUG(m_logger, "dlopen(\"" << strPath << "\") failed : " << (szReason ? szReason : "?"));
            break;
        }
        bOpened = m_pDLL->set_handle(pHandle, true) == 0;
        if (!bOpened) ::dlclose(pHandle);
        break;
    }

    if (!bOpened) {
        TELVARO_LOG_ERROR(m_logger, "Cannot find file \"lib"
                                        << in_szDynLibBasename
                                        << ".so\" (using the LD_LIBRARY_PATH environment variable) needed to create "
                                           "gateway interface \""
                                        << in_szDynLibBasename << "\"");
        // Where it was looked for: the operator sees which folders count
        // (empty and relative entries of LD_LIBRARY_PATH do not).
        std::string strFolders;
        for (const std::string& strFolder : vFolders) strFolders += (strFolders.empty() ? "" : ", ") + strFolder;
        TELVARO_LOG_ERROR(m_logger, "Library \"" << strFileName << "\" : "
                                        << (strOpenFailure.empty() ? "not found in the folders searched : " +
                                                                         (strFolders.empty() ? std::string("(none)")
                                                                                             : strFolders) +
                                                                         " (the absolute entries of LD_LIBRARY_PATH, "
                                                                         "then the folder of the project's libraries)"
                                                                   : strOpenFailure));
        m_pDLL = DLLHandle();
        return false;
    }
    return true;
}

} // namespace Telvaro
