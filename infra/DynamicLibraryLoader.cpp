// Loading the libraries named by a list or by the start-up parameter.
#include <telvaro/DynamicLibrary.h>

#include <telvaro/Configuration.h>

#include <exception>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.infra.DynLibsLoader")

namespace Telvaro {

// Name of the start-up parameter read by loadDynLibs(const ROConfiguration&), which holds the list
// of libraries to load.
const char* const DynLibsLoader::s_szLOAD_DYN_LIB_LIST_PARAM = "voxmantle.startup.loadDynLibList";

bool DynLibsLoader::loadDynLib(const char* in_szName) {
    const Logger& logger = *fileScopeLogger();
    TELVARO_TRACE_SCOPE(logger, "DynLibsLoader::loadDynLib(const char*)");
    TELVARO_LOG_DEBUG(logger, "Loading dynamic library " << (in_szName ? in_szName : "(null)"));
    // A fresh factory is made for each call, and its openDynlib result is returned as is; a null
    // name is logged as "(null)" but still passed on.
    DynlibObjectFactoryNoT factory;
    return factory.openDynlib(in_szName);
}

bool DynLibsLoader::loadDynLibs(const std::vector<std::string>& in_vNames) {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "DynLibsLoader::loadDynLibs(const vector<string>&)");
    bool bAllLoaded = true;
    // Every name is tried even after a failure, so one bad library does not stop the rest; an
    // empty list gives true.
    for (const std::string& strName : in_vNames) {
        if (!loadDynLib(strName.c_str())) bAllLoaded = false;
    }
    return bAllLoaded;
}

bool DynLibsLoader::loadDynLibs(const ROConfiguration& in_config) {
    const Logger& logger = *fileScopeLogger();
    TELVARO_TRACE_SCOPE(logger, "DynLibsLoader::loadDynLibs(const ROConfiguration&)");
    std::string strList;
    // An absent parameter is not an error: nothing is loaded and true is returned.
    if (!in_config.getStringParameter(s_szLOAD_DYN_LIB_LIST_PARAM, strList)) return true;
    try {
        std::vector<std::string> vNames;
        std::string strToken;
        // Names are split on commas, spaces and tabs, and runs of separators add no empty names:
        // "a, b,,c" gives a, b and c.
        for (char c : strList) {
            if (c == ',' || c == ' ' || c == '\t') {
                if (!strToken.empty()) vNames.push_back(strToken);
                strToken.clear();
            } else {
                strToken += c;
            }
        }
        // Keeps the last name, which has no separator after it.
        if (!strToken.empty()) vNames.push_back(strToken);
        return loadDynLibs(vNames);
    } catch (const std::exception& e) {
        TELVARO_LOG_ERROR(logger, "Unexpected std::exception " << e.what() << " caught in loadDynLibs() with "
                                                               << s_szLOAD_DYN_LIB_LIST_PARAM << ": \"" << strList
                                                               << "\"");
        return false;
    }
}

} // namespace Telvaro
