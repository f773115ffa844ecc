// The process's embedded Python interpreter (Python 3 through Boost.Python).
//
// One interpreter object exists per process from library load on; the
// interpreter itself starts on the first initialize() (or configure(),
// initializeThread()) and is finalised when the object is deleted at process
// exit.  After start-up no thread holds the interpreter lock (the GIL)
// between operations: every entry into Python takes it with the GIL-state
// calls and gives it back, so any thread may call in.  Code that works on
// Python objects itself holds the lock with Python::GILStateLock
// (<telvaro/TSPyObjPtr.h>) and keeps references in TSPyObjPtr.
//
// Python tracebacks go to the log: sys.excepthook is replaced at start-up by
// a hook that hands the formatted traceback to the native excepthook(), which
// logs it at ERROR on "voxmantle.python.EmbeddedInterpreter".
//
// Environment read at start-up: TELVARO (required; root of the bootstrap
// module directories), TELVARO_OUTDIR_STRING (optional subdirectory of the
// first of them), PYTHONHOME (left as it is when set; otherwise set to
// TELVARO only when TELVARO holds a Python home), PYTHONPATH (replaced by the
// bootstrap directories, each followed by ":").
//
// This header does not pull in Python.h.
#ifndef TELVARO_EMBEDDEDINTERPRETER_H
#define TELVARO_EMBEDDEDINTERPRETER_H

#include <telvaro/CountedClass.h>
#include <telvaro/CountedObjPtr.h>
#include <telvaro/MemAllocator.h>
#include <telvaro/ReferenceCount.h>

#include <atomic>
#include <string>
#include <utility>
#include <vector>

namespace boost {
namespace python {
namespace api {
class object;
}
using api::object;
class list;
} // namespace python
} // namespace boost

namespace Telvaro {

class ROConfiguration;

namespace Python {

class EmbeddedInterpreter : public MaxCountClass<EmbeddedInterpreter, 1> {
public:
    TELVARO_CLASS_MEM_ALLOCATOR("EmbeddedInterpreter")

    // Life of the process's Python runtime, as far as this library knows it.
    enum RuntimeState {
        RUNTIME_NOT_STARTED = 0,  // not started yet (a failed TELVARO check stays here)
        RUNTIME_STARTING = 1,     // start-up in progress on some thread
        RUNTIME_RUNNING = 2,      // running: the GIL-state calls may be used
        RUNTIME_FAILED = 3,       // Python's own start-up failed; never retried
        RUNTIME_FINALISED = 4     // finalised at exit; Python must not be touched
    };

    EmbeddedInterpreter();
    virtual ~EmbeddedInterpreter();
    EmbeddedInterpreter(const EmbeddedInterpreter&) = delete;
    EmbeddedInterpreter& operator=(const EmbeddedInterpreter&) = delete;

    // The process's interpreter object, registered in the SingletonRegistry
    // as "EmbeddedInterpreter::Singleton".  Never fails.
    static EmbeddedInterpreter& getInstance();

    // Starts the interpreter once per process; true when it is running.
    // False when TELVARO is not set (a later call tries again) or when Python
    // failed to start (logged; not tried again).  Thread-safe.
    bool initialize();

    // initialize() when needed, then takes and gives back the GIL once on the
    // calling thread.  True when the interpreter runs.
    bool initializeThread();

    // Starts the interpreter, then applies "voxmantle.python.sys.path" (when
    // defined, sys.path becomes exactly its comma-separated entries, empty
    // ones included) and reads "voxmantle.python.useChecker".  False when the
    // interpreter does not run or "voxmantle.python.useChecker" is not
    // defined as a Boolean (the path has been applied by then).  The checker
    // module does not exist for Python 3: a true value only logs a warning.
    bool configure(const ROConfiguration& in_config);

    // The dictionary of the module "__main__"; null before start-up.  Not
    // owned by the caller; use it only while holding the GIL.
    boost::python::object* getMainNamespaceInstance();

    // The list object sys.path itself.  The caller holds the GIL.  Throws
    // boost::python::error_already_set when sys.path is not a list, and
    // std::runtime_error when the interpreter does not run.
    boost::python::list getSysPath();

    // These take the GIL themselves.  True when done; false (logged) when
    // the interpreter does not run or the text is null.  Errors inside
    // Python (sys.path not a list) are thrown as error_already_set.
    bool resetSysPath();
    bool appendToSysPath(const char* in_szDirectory);
    bool prependToSysPath(const char* in_szDirectory);

    // Installs the native exception hook as sys.excepthook.  True when the
    // interpreter runs (a failing hook script is logged, start-up goes on).
    bool replaceExceptionHook();

    // Prints the Python exception pending on the calling thread through
    // sys.excepthook (so it reaches the log) and clears it.  A pending
    // SystemExit is printed like any other exception: it never ends the
    // process.  Nothing happens when no exception is pending.
    void logLastPyException();

    // Appends $TELVARO/lib[/$TELVARO_OUTDIR_STRING], $TELVARO/data/Python-2.5/Lib
    // and $TELVARO/Python-2.5/Lib.  False (logged at ERROR) when TELVARO is
    // not set; nothing is appended then.
    static bool sGetBootstrapSysPath(std::vector<std::string>& io_vDirectories);

    static RuntimeState sGetRuntimeState();
    // True when the GIL-state calls may be used: our interpreter runs, or
    // this library lives in a process whose Python was started by someone
    // else (a Python program that loaded it).  While another thread is
    // starting the interpreter this waits until that start-up is over.
    static bool sIsPythonUsable();
    // True once the interpreter has been finalised.
    static bool sIsPythonFinalised() { return sGetRuntimeState() == RUNTIME_FINALISED; }

private:
    bool startUnderLock();

    // The main namespace; empty until start-up, released (under the GIL)
    // before the interpreter is finalised.
    CountedBuiltInPtr<boost::python::object, ReferenceCount> m_hMainNamespace;
    std::atomic<bool> m_bInitialized;
    // False when the process's Python was already running when we started:
    // then it is not ours to finalise.
    bool m_bOwnsRuntime;
};

// Logs a formatted Python traceback at ERROR:
// "Embedded Python Interpreter Exception :" a line break and the text.
void excepthook(const char* in_szTraceback);

// --- The Python configuration model ---------------------------------------
//
// Runs telvaro.infra.ConfigPropertiesModel.getPropertyNameValuesForGivenSetsAndHostnames
// with the whole URL and collects the (name, value text) pairs it returns.
// Starts the interpreter when needed and takes the GIL itself (a caller that
// holds a lock of its own takes the GIL inside it, as this does).
enum ConfigModelStatus {
    CONFIG_MODEL_OK = 0,           // every element was a pair of two strings
    CONFIG_MODEL_NOT_STARTED = 1,  // the interpreter could not be started
    CONFIG_MODEL_PYTHON_ERROR = 2, // a Python error (module or attribute missing,
                                   // the call raised, the result not iterable, an
                                   // element not a tuple); printed to the log
    CONFIG_MODEL_BAD_PAIR = 3      // an element is a tuple but not exactly two
                                   // strings, or a text holds a line break or a
                                   // zero character
};

typedef std::vector<std::pair<std::string, std::string>> ConfigNameValueVector;

// out_vNameValues is cleared first, then receives the pairs in the model's
// order; on failure it holds the pairs read before the failing element.
ConfigModelStatus getConfigModelNameValues(const char* in_szUrl, ConfigNameValueVector& out_vNameValues);

// Name of the model module and of its function, as imported and called.
extern const char* const s_szConfigModelModuleName;
extern const char* const s_szConfigModelFunctionName;

} // namespace Python
} // namespace Telvaro

#endif
