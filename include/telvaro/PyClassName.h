// A dotted Python class name ("package.module.Class") that can make an
// instance of the class.
#ifndef TELVARO_PYCLASSNAME_H
#define TELVARO_PYCLASSNAME_H

#include <telvaro/TSPyObjPtr.h>

#include <string>
#include <vector>

namespace Telvaro {

class PyClassName {
public:
    // Splits at "." (empty components dropped): the last component is the
    // class name, the others the modules.  Null leaves both empty.
    explicit PyClassName(const char* in_szDottedName);
    virtual ~PyClassName();

    const std::string& getClassName() const;
    const std::vector<std::string>& getModules() const;
    // The modules joined by "."; empty without modules.
    std::string getModulesAsString() const;

    // Imports the module, calls the class without arguments and returns the
    // instance.  None (logged) without modules, when the module cannot be
    // imported, or when the class is missing or its construction raises.
    // Starts the interpreter when needed; takes the GIL itself.
    Python::TSPyObjPtr getNewInstance() const;

    // Defines the Python class "PyClassName" (constructor from one string,
    // "getClassName", "getModulesAsString") in the current Boost.Python
    // scope.  The caller holds the GIL.
    static void exportToPython();

private:
    std::string m_strClassName;
    std::vector<std::string> m_vModules;
};

} // namespace Telvaro

#endif
