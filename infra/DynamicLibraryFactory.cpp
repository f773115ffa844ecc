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

// in_strFileName looked up in the directories of LD_LIBRARY_PATH as it is
// now (the system loader only knows the value the process started with).
// Empty entries, which the system loader would read as the working
// directory, are skipped.  Empty result: not found there.
std::string findInLibraryPath(const std::string& in_strFileName) {
    const char* szPath = std::getenv("LD_LIBRARY_PATH");
    if (!szPath) return std::string();
    const std::string strPath(szPath);
    std::string::size_type start = 0;
    while (start <= strPath.size()) {
        std::string::size_type end = strPath.find(':', start);
        if (end == std::string::npos) end = strPath.size();
        if (end > start) {
            std::string strDir = strPath.substr(start, end - start);
            if (strDir.back() != '/') strDir += '/';
            const std::string strCandidate = strDir + in_strFileName;
            if (isRegularFile(strCandidate)) return strCandidate;
        }
        start = end + 1;
    }
    return std::string();
}

} // namespace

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

    // Only "lib" + base name + ".so" is ever opened: found along the
    // current LD_LIBRARY_PATH, else by the system loader's own search.
    const std::string strFileName = std::string("lib") + in_szDynLibBasename + ".so";
    std::string strPath = findInLibraryPath(strFileName);
    if (strPath.empty()) strPath = strFileName;

    bool bOpened = false;
    void* pHandle = ::dlopen(strPath.c_str(), s_iOPEN_MODE);
    if (pHandle) {
        bOpened = m_pDLL->set_handle(pHandle, true) == 0;
        if (!bOpened) ::dlclose(pHandle);
    } else {
        const char* szReason = ::dlerror();
        TELVARO_LOG_DEBUG(m_logger, "dlopen(\"" << strPath << "\") failed : " << (szReason ? szReason : "?"));
    }

    if (!bOpened) {
        TELVARO_LOG_ERROR(m_logger, "Cannot find file \"lib"
                                        << in_szDynLibBasename
                                        << ".so\" (using the LD_LIBRARY_PATH environment variable) needed to create "
                                           "gateway interface \""
                                        << in_szDynLibBasename << "\"");
        m_pDLL = DLLHandle();
        return false;
    }
    return true;
}

} // namespace Telvaro
