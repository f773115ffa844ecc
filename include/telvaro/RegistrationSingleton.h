// RegistrationSingleton: a process-wide table of named instances held by
// thread-safe handles.  Several instances may share a name, and one handle
// may be registered twice.  Every operation runs under one mutex and logs
// on "voxmantle.infra.RegistrationSingleton".
#ifndef TELVARO_REGISTRATIONSINGLETON_H
#define TELVARO_REGISTRATIONSINGLETON_H

#include <telvaro/Handle.h>
#include <telvaro/Object.h>

#include <ace/Thread_Mutex.h>

#include <string>
#include <unordered_map>
#include <vector>

namespace Telvaro {

class RegistrationSingleton {
public:
    // Adds (name, a copy of the handle); true.  A null name registers
    // nothing and gives false.
    static bool registerInstance(const char* in_szName, TSHandle<Object> in_hObject);
    // Copies of every handle registered under the name (empty when none).
    static std::vector<TSHandle<Object>> getInstances(const char* in_szName);
    // Removes every entry under the name; true (also for a name never
    // registered).  A null name gives false.  The removed handles are
    // released after the table's mutex is given back, so an object deleted
    // there may use this table from its destructor.
    static bool deregister(const char* in_szName);

private:
    typedef std::unordered_multimap<std::string, TSHandle<Object>> ObjectHash;

    static ObjectHash s_objectHash;
    static std::string s_strScratchName;  // the current operation's name; under s_mutex only
    static ACE_Thread_Mutex s_mutex;
};

} // namespace Telvaro

#endif
