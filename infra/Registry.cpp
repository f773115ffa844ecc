/*
 * Reads the configuration parameter named "voxmantle.registry." followed by the value name, and
 * returns it only when it holds a string. A null name, a missing parameter or a parameter of
 * another type gives false.
 */
#include <telvaro/OS.h>

#include <telvaro/Configuration.h>
#include <telvaro/Logger.h>
#include <telvaro/ParameterTrie.h>
#include <telvaro/ParameterValue.h>

#include <string>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.infra.os")

namespace Telvaro {

bool OS::GetRegistryString(const ROConfiguration& in_config, const char* in_szValueName, std::string& out_strValue) {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "OS::GetRegistryString");
    // Keeps the final log line from streaming a null pointer when the name is null.
    const char* const szValueName = in_szValueName ? in_szValueName : "";
    if (in_szValueName) {
        const std::string strParamName = std::string("voxmantle.registry.") + in_szValueName;
        ParameterValue value;
        in_config.getParameter(strParamName.c_str(), value);
        if (value.getType() == ParameterValue::STRING_TYPE) {
            Parameter::logParameterUsage(strParamName.c_str(), value, DEBUG_LOG_LEVEL);
            const char* const szValue = value;
            // A string parameter that converts to a null pointer is returned as an empty string.
            out_strValue = szValue ? szValue : "";
            TELVARO_LOG_DEBUG(*fileScopeLogger(), "Found value \"" << out_strValue << "\" for value name \""
                                                                    << in_szValueName << "\" in the Config");
            return true;
        }
    }
    TELVARO_LOG_DEBUG(*fileScopeLogger(),
                      "Cannot find string value \"" << szValueName << "\" in the Config nor the registry");
    return false;
}

} // namespace Telvaro
