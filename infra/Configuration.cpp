// The typed getters and setters shared by every configuration.
#include <telvaro/Configuration.h>

#include <telvaro/Logger.h>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.infra.Configuration")

namespace Telvaro {

// The value is fetched in full only to read its type; any type other than `UNDEF_TYPE` counts as
// defined.
bool ROConfiguration::parameterDefined(const char* in_szParamName) const {
    ParameterValue value;
    getParameter(in_szParamName, value);
    return value.getType() != ParameterValue::UNDEF_TYPE;
}

// On a type mismatch this returns false and leaves `out_iValue` untouched; there is no conversion,
// so a parameter stored as float and asked for as int gives false.
bool ROConfiguration::getIntParameter(const char* in_szParamName, int& out_iValue) const {
    ParameterValue value;
    getParameter(in_szParamName, value);
    if (value.getType() != ParameterValue::INT_TYPE) return false;
    out_iValue = static_cast<int>(value);
    return true;
}

bool ROConfiguration::getBoolParameter(const char* in_szParamName, bool& out_bValue) const {
    ParameterValue value;
    getParameter(in_szParamName, value);
    // Unlike the other getters, a mismatch also resets the output, so `out_bValue` is false
    // whenever the result is false.
    if (value.getType() != ParameterValue::BOOL_TYPE) {
        out_bValue = false;
        return false;
    }
    out_bValue = static_cast<bool>(value);
    return true;
}

bool ROConfiguration::getStringParameter(const char* in_szParamName, std::string& out_strValue) const {
    ParameterValue value;
    getParameter(in_szParamName, value);
    // The text is copied into `out_strValue`, so it outlives the local value.
    if (value.getType() != ParameterValue::STRING_TYPE) return false;
    out_strValue = static_cast<const char*>(value);
    return true;
}

bool ROConfiguration::getFloatParameter(const char* in_szParamName, float& out_fValue) const {
    ParameterValue value;
    getParameter(in_szParamName, value);
    // Only a value stored as `FLOAT_TYPE` is accepted; int values are not widened.
    if (value.getType() != ParameterValue::FLOAT_TYPE) return false;
    out_fValue = static_cast<float>(value);
    return true;
}

// Each setter wraps the value in a `ParameterValue` of the matching type and returns whatever
// `setParameter` returns.
bool Configuration::setIntParameter(const char* in_szParamName, int in_iValue) {
    ParameterValue value;
    value = in_iValue;
    return setParameter(in_szParamName, value);
}

bool Configuration::setBoolParameter(const char* in_szParamName, bool in_bValue) {
    ParameterValue value;
    value = in_bValue;
    return setParameter(in_szParamName, value);
}

bool Configuration::setStringParameter(const char* in_szParamName, const char* in_szValue) {
    ParameterValue value;
    value = in_szValue;
    return setParameter(in_szParamName, value);
}

bool Configuration::setFloatParameter(const char* in_szParamName, float in_fValue) {
    ParameterValue value;
    value = in_fValue;
    return setParameter(in_szParamName, value);
}

} // namespace Telvaro
