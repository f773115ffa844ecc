/*
 * Splits a dotted Python name into its module path and final class name, and creates instances of
 * that class through the embedded interpreter. The constructor fills the two members once and the
 * getters hand them back. getNewInstance rejoins the modules with dots, imports that module, looks
 * the class up on it and calls it with no arguments; each failing step logs and returns an empty
 * pointer. exportToPython exposes the constructor and two of the getters to Python.
 */
#include <telvaro/PyClassName.h>

#include <boost/python/class.hpp>
#include <boost/python/copy_const_reference.hpp>
#include <boost/python/handle.hpp>
#include <boost/python/init.hpp>
#include <boost/python/return_value_policy.hpp>

#include <telvaro/EmbeddedInterpreter.h>
#include <telvaro/Logger.h>
#include <telvaro/StringUtil.h>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.infra.PyClassName")

namespace bp = boost::python;

namespace Telvaro {

PyClassName::PyClassName(const char* in_szDottedName) {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "PyClassName default ctor");
    // A null name leaves both the class name and the module list empty, so getNewInstance later
    // refuses it.
    if (!in_szDottedName) return;
    std::vector<std::string> vComponents;
    CTokenizer<CIsFromString>::Tokenize(vComponents, in_szDottedName, CIsFromString("."));
    if (vComponents.empty()) return;
    // The last dot-separated component is the class and the rest are the modules: for
    // "pkg.mod.Cls" the modules are pkg and mod and the class is Cls.
    m_strClassName = vComponents.back();
    vComponents.pop_back();
    m_vModules.swap(vComponents);
}

PyClassName::~PyClassName() {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "PyClassName dtor");
}

const std::string& PyClassName::getClassName() const {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "PyClassName::getClassName");
    return m_strClassName;
}

const std::vector<std::string>& PyClassName::getModules() const {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "PyClassName::getModules");
    return m_vModules;
}

std::string PyClassName::getModulesAsString() const {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "PyClassName::getModulesAsString");
    std::string strModules;
    // Dots go only between components, so an empty module list yields an empty string.
    for (const std::string& strModule : m_vModules) {
        if (!strModules.empty()) strModules += ".";
        strModules += strModule;
    }
    return strModules;
}

Python::TSPyObjPtr PyClassName::getNewInstance() const {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "PyClassName::getNewInstance");
    if (m_vModules.empty()) {
        TELVARO_LOG_ERROR(*fileScopeLogger(),
                          "Error instanciating Python class \""
                              << m_strClassName << "\". Name must be in \"[Modules.]ModuleName.ClassName\" format, "
                              << "ie at least one module must be provided, none given here.");
        return Python::TSPyObjPtr();
    }
    // The interpreter is set up before the GIL is taken and before any Python API call.
    if (!Python::EmbeddedInterpreter::getInstance().initialize()) return Python::TSPyObjPtr();

    Python::GILStateLock gil;
    const std::string strModules = getModulesAsString();
    PyObject* const pModule = PyImport_ImportModule(strModules.c_str());
    if (!pModule) {
        TELVARO_LOG_ERROR(*fileScopeLogger(), "Invalid Python module name: \"" << strModules << "\"");
        // The import error tells why (missing, or broken module code).
        Python::printPendingPyException(false);
        return Python::TSPyObjPtr();
    }
    // Each handle takes over the new reference returned by the C API, so the module, class and
    // instance are released on every return path.
    const bp::object module{bp::handle<>(pModule)};
    PyObject* const pClass = PyObject_GetAttrString(module.ptr(), m_strClassName.c_str());
    if (!pClass) {
        Python::printPendingPyException(true);
        return Python::TSPyObjPtr();
    }
    const bp::object pyClass{bp::handle<>(pClass)};
    PyObject* const pInstance = PyObject_CallNoArgs(pyClass.ptr());
    if (!pInstance) {
        Python::printPendingPyException(true);
        return Python::TSPyObjPtr();
    }
    return Python::TSPyObjPtr(bp::object(bp::handle<>(pInstance)));
}

void PyClassName::exportToPython() {
    bp::class_<PyClassName>("PyClassName", bp::init<const char*>())
        .def("getClassName", &PyClassName::getClassName, bp::return_value_policy<bp::copy_const_reference>())
        .def("getModulesAsString", &PyClassName::getModulesAsString);
}

} // namespace Telvaro
