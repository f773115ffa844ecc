// Loading shared libraries of the system by base name.  Loading a library
// runs its static initialisers (loggers, features, expression functions);
// a library loaded here stays loaded until the process exits.
//
//     DynLibsLoader::loadDynLib("voxmantle-nnet");   // opens libvoxmantle-nnet.so
//
// A base name is a plain file-name part: it must not be empty and must not
// hold "/" or "..", so that only "lib" + name + ".so" can ever be opened, by
// its full path, from the folders of getSearchFolders(): the absolute
// entries of LD_LIBRARY_PATH, then the folder of libvoxmantle-infra.so
// itself, where the libraries of the same build or installation lie (so a
// program of ours needs no environment variable to find them).
#ifndef TELVARO_DYNAMICLIBRARY_H
#define TELVARO_DYNAMICLIBRARY_H

#include <telvaro/CountedObjPtr.h>
#include <telvaro/Logger.h>
#include <telvaro/ReferenceCount.h>

#include <string>
#include <vector>

class ACE_DLL;

namespace Telvaro {

class ROConfiguration;

// Opens one library through ACE_DLL.  Not polymorphic.
class DynlibObjectFactoryNoT {
public:
    typedef CountedObjPtr<ACE_DLL, TSReferenceCount> DLLHandle;

    DynlibObjectFactoryNoT();
    ~DynlibObjectFactoryNoT();
    DynlibObjectFactoryNoT(const DynlibObjectFactoryNoT&) = delete;
    DynlibObjectFactoryNoT& operator=(const DynlibObjectFactoryNoT&) = delete;

    // Opens "lib" + in_szDynLibBasename + ".so" with all symbols bound at
    // once, visible to later libraries, never unmapped.  False (logged at
    // ERROR, with the folders searched or the reason the file found could
    // not be opened) when the name is refused, the library cannot be opened, or
    // ACE's object manager has begun its exit (it closes every library
    // object on its own thread then, so none may be opened any more).
    bool openDynlib(const char* in_szDynLibBasename);

    // The library opened last; null before, and after a failed open.
    const DLLHandle& getDLL() const { return m_pDLL; }

    // True for a name openDynlib accepts: not empty, no "/", no "..".
    static bool isValidBasename(const char* in_szDynLibBasename);

    // The folders searched, in order, each ending in "/": the entries of
    // LD_LIBRARY_PATH as it is now that are absolute paths (empty and
    // relative entries, which depend on the working directory, are
    // skipped), then the folder of this library.
    static std::vector<std::string> getSearchFolders();

private:
    Logger m_logger;
    DLLHandle m_pDLL;
};

// The static front end: logs, loops over lists, reads the parameter.
class DynLibsLoader {
public:
    // The parameter holding the libraries loaded at start-up.
    static const char* const s_szLOAD_DYN_LIB_LIST_PARAM;  // "voxmantle.startup.loadDynLibList"

    static bool loadDynLib(const char* in_szName);
    // Every name in order, also after a failure; true only when each loaded.
    static bool loadDynLibs(const std::vector<std::string>& in_vNames);
    // The names of "voxmantle.startup.loadDynLibList", separated by commas
    // and/or blanks; true when the parameter is not defined.
    static bool loadDynLibs(const ROConfiguration& in_config);
};

} // namespace Telvaro

#endif
