// Python.h (through Boost.Python) comes first, as Python asks of embedders.
#include <telvaro/TSPyObjPtr.h>

#include <boost/python/exec.hpp>
#include <boost/python/extract.hpp>
#include <boost/python/handle.hpp>
#include <boost/python/import.hpp>
#include <boost/python/list.hpp>
#include <boost/python/make_function.hpp>
#include <boost/python/str.hpp>

#include <telvaro/EmbeddedInterpreter.h>

#include <telvaro/Assertion.h>
#include <telvaro/Configuration.h>
#include <telvaro/Logger.h>
#include <telvaro/SingletonRegistry.h>

#include <ace/Guard_T.h>
#include <ace/Object_Manager.h>
#include <ace/Thread_Mutex.h>

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.python.EmbeddedInterpreter")

namespace bp = boost::python;

namespace Telvaro {
namespace Python {

const char* const s_szConfigModelModuleName = "telvaro.infra.ConfigPropertiesModel";
const char* const s_szConfigModelFunctionName = "getPropertyNameValuesForGivenSetsAndHostnames";

namespace {

// Process-wide: at most one Python runtime per process, whatever object
// started it.
std::atomic<int> s_runtimeState(EmbeddedInterpreter::RUNTIME_NOT_STARTED);
std::atomic<std::thread::id> s_startingThread{std::thread::id()};

const char* const s_szSysPathParamName = "voxmantle.python.sys.path";
const char* const s_szUseCheckerParamName = "voxmantle.python.useChecker";
const char* const s_szNotRunningText = "The embedded Python interpreter is not running";

// Run in the main namespace as a module body.  The traceback text is made
// valid UTF-8 before it crosses into C++.
const char* const s_szExceptHookScript =
    "def telvaro_excepthook(type, value, tb):\n"
    "    import traceback\n"
    "    text = ''.join(traceback.format_exception(type, value, tb))\n"
    "    text = text.rstrip('\\n').encode('utf-8', 'backslashreplace').decode('utf-8')\n"
    "    __telvaro_native_excepthook__(text)\n"
    "import sys\n"
    "sys.excepthook = telvaro_excepthook\n"
    "del sys\n"
    "del telvaro_excepthook\n";

// True when in_strRoot holds a Python home for the Python we are linked
// with: its standard library landmark lib/pythonX.Y/os.py.
bool holdsPythonHome(const std::string& in_strRoot) {
    if (in_strRoot.empty()) return false;
    const std::string strLandmark = in_strRoot + "/lib/python" + std::to_string(PY_MAJOR_VERSION) + "." +
                                    std::to_string(PY_MINOR_VERSION) + "/os.py";
    struct stat st;
    return ::stat(strLandmark.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A new reference to in_szText decoded as a file-system path.
bp::object pathToPython(const char* in_szText) {
    return bp::object(bp::handle<>(PyUnicode_DecodeFSDefault(in_szText)));
}

} // namespace

// ---------------------------------------------------------------------------
// Printing the pending exception

void printPendingPyException(bool in_bSetLastVars) {
    if (!PyErr_Occurred()) return;
    if (!PyErr_ExceptionMatches(PyExc_SystemExit)) {
        PyErr_PrintEx(in_bSetLastVars ? 1 : 0);
        return;
    }
    // Python's own printing would end the process for a SystemExit: hand it
    // to sys.excepthook ourselves instead.
    PyObject* pType = nullptr;
    PyObject* pValue = nullptr;
    PyObject* pTraceback = nullptr;
    PyErr_Fetch(&pType, &pValue, &pTraceback);
    PyErr_NormalizeException(&pType, &pValue, &pTraceback);
    if (pValue && pTraceback) PyException_SetTraceback(pValue, pTraceback);
    PyObject* const pValueArg = pValue ? pValue : Py_None;
    PyObject* const pTracebackArg = pTraceback ? pTraceback : Py_None;
    if (in_bSetLastVars) {
        PySys_SetObject("last_type", pType ? pType : Py_None);
        PySys_SetObject("last_value", pValueArg);
        PySys_SetObject("last_traceback", pTracebackArg);
    }
    bool bPrinted = false;
    PyObject* const pHook = PySys_GetObject("excepthook");  // borrowed
    if (pHook && pType) {
        PyObject* const pResult = PyObject_CallFunctionObjArgs(pHook, pType, pValueArg, pTracebackArg, nullptr);
        if (pResult) {
            bPrinted = true;
            Py_DECREF(pResult);
        } else {
            PyErr_Clear();
        }
    }
    if (!bPrinted && pType) PyErr_Display(pType, pValueArg, pTracebackArg);
    Py_XDECREF(pType);
    Py_XDECREF(pValue);
    Py_XDECREF(pTraceback);
}

// ---------------------------------------------------------------------------
// The native exception hook

void excepthook(const char* in_szTraceback) {
    TELVARO_LOG_ERROR(*fileScopeLogger(),
                      "Embedded Python Interpreter Exception :\n" << (in_szTraceback ? in_szTraceback : ""));
}

// ---------------------------------------------------------------------------
// Run-time state

EmbeddedInterpreter::RuntimeState EmbeddedInterpreter::sGetRuntimeState() {
    return static_cast<RuntimeState>(s_runtimeState.load(std::memory_order_acquire));
}

bool EmbeddedInterpreter::sIsPythonUsable() {
    for (;;) {
        const int iState = s_runtimeState.load(std::memory_order_acquire);
        switch (iState) {
        case RUNTIME_RUNNING:
            return true;
        case RUNTIME_STARTING:
            // The starting thread itself holds the interpreter without the
            // GIL-state calls until start-up has given its thread state up.
            if (s_startingThread.load(std::memory_order_acquire) == std::this_thread::get_id()) return false;
            std::this_thread::yield();
            continue;
        case RUNTIME_NOT_STARTED:
            // Loaded into a Python program: its interpreter is ours to use.
            return Py_IsInitialized() != 0;
        default:
            return false;
        }
    }
}

// ---------------------------------------------------------------------------
// The interpreter object

EmbeddedInterpreter::EmbeddedInterpreter() : m_hMainNamespace(), m_bInitialized(false), m_bOwnsRuntime(true) {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "EmbeddedInterpreter ctor");
}

EmbeddedInterpreter::~EmbeddedInterpreter() {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "EmbeddedInterpreter dtor");
    // Only the object that started the interpreter ends it; a spare object
    // (one more than the registered instance) owns nothing.
    if (!m_bInitialized.load(std::memory_order_acquire)) return;
    if (sGetRuntimeState() != RUNTIME_RUNNING) return;
    if (!m_bOwnsRuntime) {
        GILStateLock gil;
        m_hMainNamespace = static_cast<bp::object*>(nullptr);
        return;
    }
    // The thread state made here is deleted by the finalisation.
    PyGILState_Ensure();
    m_hMainNamespace = static_cast<bp::object*>(nullptr);
    // From here on references still held elsewhere are left alone.
    s_runtimeState.store(RUNTIME_FINALISED, std::memory_order_release);
    m_bInitialized.store(false, std::memory_order_release);
    if (Py_FinalizeEx() < 0) {
        TELVARO_LOG_ERROR(*fileScopeLogger(), "Finalising the embedded Python interpreter failed to flush its buffered data");
    }
}

EmbeddedInterpreter& EmbeddedInterpreter::getInstance() {
    static EmbeddedInterpreter* const s_pInstance =
        registerEagerSingleton(new EmbeddedInterpreter, "EmbeddedInterpreter::Singleton");
    return *s_pInstance;
}

bool EmbeddedInterpreter::sGetBootstrapSysPath(std::vector<std::string>& io_vDirectories) {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "EmbeddedInterpreter::getBootstrapSysPath");
    const char* const szRoot = std::getenv("TELVARO");
    if (!szRoot) {
        TELVARO_LOG_ERROR(*fileScopeLogger(),
                          "The TELVARO environment variable must be defined to determine the Python sys.path");
        return false;
    }
    const std::string strRoot(szRoot);
    std::string strLib = strRoot + "/lib";
    if (const char* const szOutDir = std::getenv("TELVARO_OUTDIR_STRING")) {
        strLib += "/";
        strLib += szOutDir;
    }
    io_vDirectories.push_back(strLib);
    io_vDirectories.push_back(strRoot + "/data/Python-2.5/Lib");
    io_vDirectories.push_back(strRoot + "/Python-2.5/Lib");
    return true;
}

namespace {

// The ACE object manager's singleton lock for this class.  ACE makes it on
// the first request for a given lock pointer, so the pointer is fetched once
// (the library's static initialisation does it, before any thread of ours
// runs) and kept.
struct SingletonLock {
    int iResult;
    ACE_Thread_Mutex* pMutex;
};

const SingletonLock& singletonLock() {
    static const SingletonLock s_lock = [] {
        SingletonLock lock{0, nullptr};
        lock.iResult = ACE_Object_Manager::get_singleton_lock(lock.pMutex);
        return lock;
    }();
    return s_lock;
}

} // namespace

bool EmbeddedInterpreter::initialize() {
    if (m_bInitialized.load(std::memory_order_acquire)) return true;

    const SingletonLock& lock = singletonLock();
    ACE_Thread_Mutex* const pMutex = lock.pMutex;
    if (lock.iResult != 0) {
        Assertion(false, "ACE_Object_Manager::get_singleton_lock(pMutex) == 0", *fileScopeLogger(), __FILE__, __LINE__);
        return false;
    }
    if (!pMutex) {
        Assertion(false, "pMutex != 0", *fileScopeLogger(), __FILE__, __LINE__);
        return false;
    }
    ACE_Guard<ACE_Thread_Mutex> guard(*pMutex);
    if (m_bInitialized.load(std::memory_order_acquire)) return true;
    return startUnderLock();
}

bool EmbeddedInterpreter::startUnderLock() {
    switch (sGetRuntimeState()) {
    case RUNTIME_FAILED:
        TELVARO_LOG_ERROR(*fileScopeLogger(),
                          "The embedded Python interpreter failed to start before; it is not started again");
        return false;
    case RUNTIME_FINALISED:
        TELVARO_LOG_ERROR(*fileScopeLogger(),
                          "The embedded Python interpreter has been finalised; it cannot be started again");
        return false;
    default:
        break;
    }

    // PYTHONHOME: kept when set.  Otherwise it is set only when TELVARO holds
    // a Python home; an unset PYTHONHOME lets Python use its installation.
    if (!std::getenv("PYTHONHOME")) {
        const char* const szRoot = std::getenv("TELVARO");
        if (szRoot && holdsPythonHome(szRoot)) ::setenv("PYTHONHOME", szRoot, 1);
    }

    std::vector<std::string> vDirectories;
    if (!sGetBootstrapSysPath(vDirectories)) return false;
    std::string strPythonPath;
    for (const std::string& strDirectory : vDirectories) strPythonPath += strDirectory + ":";
    ::setenv("PYTHONPATH", strPythonPath.c_str(), 1);

    if (Py_IsInitialized()) {
        // A Python program loaded this library: use its interpreter, never
        // end it.
        m_bOwnsRuntime = false;
        s_runtimeState.store(RUNTIME_RUNNING, std::memory_order_release);
        TELVARO_LOG_INFO(*fileScopeLogger(), "Using the Python interpreter of the hosting program");
    } else {
        s_startingThread.store(std::this_thread::get_id(), std::memory_order_release);
        s_runtimeState.store(RUNTIME_STARTING, std::memory_order_release);

        // The program keeps its signal handlers: Python installs none.
        PyConfig config;
        PyConfig_InitPythonConfig(&config);
        config.install_signal_handlers = 0;
        config.parse_argv = 0;
        char szEmpty[] = "";
        char* argv[] = {szEmpty};
        PyStatus status = PyConfig_SetBytesArgv(&config, 1, argv);
        if (!PyStatus_Exception(status)) status = Py_InitializeFromConfig(&config);
        PyConfig_Clear(&config);
        if (PyStatus_Exception(status)) {
            s_runtimeState.store(RUNTIME_FAILED, std::memory_order_release);
            s_startingThread.store(std::thread::id(), std::memory_order_release);
            TELVARO_LOG_ERROR(*fileScopeLogger(), "Failed to start the embedded Python interpreter : "
                                                      << (status.func ? status.func : "") << (status.func ? ": " : "")
                                                      << (status.err_msg ? status.err_msg : "exit requested"));
            return false;
        }
        // Give up the GIL: from now on every entry into Python uses the
        // GIL-state calls, on any thread.  The start-up thread state is kept
        // (detached): this Python cannot create a thread state again once
        // its first one has been deleted, and the start-up thread's later
        // GIL-state calls simply reuse it.
        PyEval_SaveThread();
        s_runtimeState.store(RUNTIME_RUNNING, std::memory_order_release);
        s_startingThread.store(std::thread::id(), std::memory_order_release);
    }

    {
        GILStateLock gil;
        try {
            bp::object mainModule = bp::import("__main__");
            m_hMainNamespace = new bp::object(mainModule.attr("__dict__"));
        } catch (const bp::error_already_set&) {
            printPendingPyException(false);
            TELVARO_LOG_ERROR(*fileScopeLogger(), "Failed to get the namespace of the module __main__");
        }
        replaceExceptionHook();
        m_bInitialized.store(true, std::memory_order_release);
    }
    return true;
}

bool EmbeddedInterpreter::initializeThread() {
    if (!m_bInitialized.load(std::memory_order_acquire) && !initialize()) return false;
    GILStateLock gil;
    return gil.isLocked();
}

bool EmbeddedInterpreter::configure(const ROConfiguration& in_config) {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "EmbeddedInterpreter::configure");
    if (!initialize()) return false;

    GILStateLock gil;
    std::string strSysPath;
    if (in_config.getStringParameter(s_szSysPathParamName, strSysPath)) {
        resetSysPath();
        bp::list path = getSysPath();
        std::string::size_type uiStart = 0;
        for (;;) {
            const std::string::size_type uiComma = strSysPath.find(',', uiStart);
            const std::string strEntry = strSysPath.substr(uiStart, uiComma == std::string::npos ? std::string::npos : uiComma - uiStart);
            path.append(pathToPython(strEntry.c_str()));
            if (uiComma == std::string::npos) break;
            uiStart = uiComma + 1;
        }
    } else {
        TELVARO_LOG_DEBUG(*fileScopeLogger(), "The parameter " << s_szSysPathParamName << " is not defined.");
    }

    bool bUseChecker = false;
    if (!in_config.getBoolParameter(s_szUseCheckerParamName, bUseChecker)) return false;
    if (bUseChecker) {
        TELVARO_LOG_WARN(*fileScopeLogger(), "The parameter " << s_szUseCheckerParamName
                                                 << " is true but the pychecker module does not exist for Python 3: "
                                                    "the parameter is ignored.");
    }
    return true;
}

bp::object* EmbeddedInterpreter::getMainNamespaceInstance() {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "EmbeddedInterpreter::getMainNamespace");
    return m_hMainNamespace.get();
}

bp::list EmbeddedInterpreter::getSysPath() {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "EmbeddedInterpreter::getSysPath");
    if (!sIsPythonUsable()) throw std::runtime_error(s_szNotRunningText);
    bp::object sys = bp::import("sys");
    bp::extract<bp::list> path(sys.attr("path"));
    return path();
}

namespace {
// The guard of every operation that needs a running Python: false, with the
// reason logged, when there is none.
bool pythonRunningOrLogged() {
    if (EmbeddedInterpreter::sIsPythonUsable()) return true;
    TELVARO_LOG_ERROR(*fileScopeLogger(), s_szNotRunningText);
    return false;
}

// A directory to put on sys.path: given, and a Python to put it in.
bool sysPathEntryUsable(const char* in_szDirectory) {
    if (!in_szDirectory) {
        TELVARO_ASSERT_LOG(in_szDirectory != nullptr, *fileScopeLogger());
        return false;
    }
    return pythonRunningOrLogged();
}
} // namespace

bool EmbeddedInterpreter::resetSysPath() {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "EmbeddedInterpreter::resetSysPath");
    if (!pythonRunningOrLogged()) return false;
    GILStateLock gil;
    bp::list path = getSysPath();
    while (bp::len(path) > 0) path.pop();
    return true;
}

bool EmbeddedInterpreter::appendToSysPath(const char* in_szDirectory) {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "EmbeddedInterpreter::appendToSysPath");
    if (!sysPathEntryUsable(in_szDirectory)) return false;
    GILStateLock gil;
    getSysPath().append(pathToPython(in_szDirectory));
    return true;
}

bool EmbeddedInterpreter::prependToSysPath(const char* in_szDirectory) {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "EmbeddedInterpreter::prependToSysPath");
    if (!sysPathEntryUsable(in_szDirectory)) return false;
    GILStateLock gil;
    getSysPath().insert(0, pathToPython(in_szDirectory));
    return true;
}

bool EmbeddedInterpreter::replaceExceptionHook() {
    if (!pythonRunningOrLogged()) return false;
    GILStateLock gil;
    try {
        bp::object ns = m_hMainNamespace.isNull() ? bp::import("__main__").attr("__dict__") : *m_hMainNamespace;
        ns["__telvaro_native_excepthook__"] = bp::make_function(&excepthook);
        bp::exec(s_szExceptHookScript, ns, ns);
    } catch (const bp::error_already_set&) {
        printPendingPyException(false);
        TELVARO_LOG_ERROR(*fileScopeLogger(),
                          "Failed to install the telvaro excepthook in the Python embedded interpreter");
    }
    return true;
}

void EmbeddedInterpreter::logLastPyException() {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "EmbeddedInterpreter::logLastPyException");
    if (!sIsPythonUsable()) return;
    GILStateLock gil;
    printPendingPyException(false);
}

// ---------------------------------------------------------------------------
// The Python configuration model

ConfigModelStatus getConfigModelNameValues(const char* in_szUrl, ConfigNameValueVector& out_vNameValues) {
    out_vNameValues.clear();
    if (!in_szUrl) {
        TELVARO_ASSERT_LOG(in_szUrl != nullptr, *fileScopeLogger());
        return CONFIG_MODEL_PYTHON_ERROR;
    }
    if (!EmbeddedInterpreter::getInstance().initialize()) return CONFIG_MODEL_NOT_STARTED;

    GILStateLock gil;
    try {
        bp::object module = bp::import(s_szConfigModelModuleName);
        bp::object function = module.attr(s_szConfigModelFunctionName);
        bp::object result = function(bp::str(in_szUrl));
        bp::list items(result);
        const bp::ssize_t iCount = bp::len(items);
        for (bp::ssize_t i = 0; i < iCount; ++i) {
            bp::object item = items[i];
            if (!PyTuple_Check(item.ptr())) {
                PyErr_Format(PyExc_TypeError,
                             "%s.%s: element %zd is of type %s, not a tuple (parameter name, value)",
                             s_szConfigModelModuleName, s_szConfigModelFunctionName, static_cast<Py_ssize_t>(i),
                             Py_TYPE(item.ptr())->tp_name);
                bp::throw_error_already_set();
            }
            const char* szParamName = nullptr;
            const char* szParamValue = nullptr;
            if (!PyArg_ParseTuple(item.ptr(), "ss", &szParamName, &szParamValue)) {
                PyErr_Clear();
                return CONFIG_MODEL_BAD_PAIR;
            }
            if (std::strpbrk(szParamName, "\r\n") || std::strpbrk(szParamValue, "\r\n")) {
                // Each pair becomes one parameter line: a line break would
                // smuggle in lines of its own.
                TELVARO_LOG_ERROR(*fileScopeLogger(), s_szConfigModelModuleName
                                                          << ": a parameter name or value holds a line break: \""
                                                          << szParamName << "\"");
                return CONFIG_MODEL_BAD_PAIR;
            }
            out_vNameValues.emplace_back(szParamName, szParamValue);
        }
    } catch (const bp::error_already_set&) {
        printPendingPyException(false);
        return CONFIG_MODEL_PYTHON_ERROR;
    }
    return CONFIG_MODEL_OK;
}

} // namespace Python
} // namespace Telvaro

namespace {
[[maybe_unused]] Telvaro::Python::EmbeddedInterpreter* const __force_init_singleton__EmbeddedInterpreter = [] {
    Telvaro::Python::singletonLock();
    return &Telvaro::Python::EmbeddedInterpreter::getInstance();
}();
}
