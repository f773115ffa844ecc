// Parameter: one "name = value" line of a parameter file, read against the
// parameter definitions.
#include <telvaro/ParameterTrie.h>

#include <telvaro/Assertion.h>
#include <telvaro/ParamDefs.h>

#include <cctype>
#include <cstring>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.infra.Parameter")

namespace Telvaro {

namespace {

inline bool isSpace(char in_c) { return std::isspace(static_cast<unsigned char>(in_c)) != 0; }

void warnUndefinedResult(const char* in_szText) {
    TELVARO_LOG_WARN(*fileScopeLogger(), "Initializing parameter from \""
                                             << in_szText
                                             << "\" resulted in an undefined parameter that will be ignored.");
}

} // namespace

bool Parameter::initNameFromText(const char*& io_szCursor) {
    if (!io_szCursor) return false;
    const char* szStart = io_szCursor;
    while (*szStart && isSpace(*szStart)) ++szStart;
    const char* szEquals = std::strchr(szStart, '=');
    // Without '=' the line is refused, and both the cursor and m_strName stay unchanged.
    if (!szEquals) return false;
    const char* szEnd = szEquals;
    while (szEnd > szStart && isSpace(szEnd[-1])) --szEnd;
    m_strName.assign(szStart, static_cast<std::size_t>(szEnd - szStart));
    io_szCursor = szEquals + 1;
    return true;
}

Parameter::InitResult Parameter::initValueFromText(const char* in_szText, ParameterValue::Type in_target) {
    if (!in_szText) {
        m_value = ParameterValue();
        // A null value text still clears m_value and warns, with an empty text in the message.
        warnUndefinedResult("");
        return INIT_FAILED;
    }
    // The text is first read as the target type; an undefined target lets the type be inferred.
    m_value.initFromText(in_szText, in_target, true);
    if (m_value.getType() != ParameterValue::UNDEF_TYPE) return INIT_OK;
    if (in_target == ParameterValue::UNDEF_TYPE) {
        warnUndefinedResult(in_szText);
        return INIT_FAILED;
    }
    // A failed typed read is retried with the type inferred; if that succeeds, the text is a valid
    // value of another type, which stays in m_value and is reported as INIT_WRONG_TYPE.
    m_value.initFromText(in_szText, ParameterValue::UNDEF_TYPE, true);
    if (m_value.getType() != ParameterValue::UNDEF_TYPE) {
        TELVARO_ASSERT_LOG(m_value.getType() != in_target, *fileScopeLogger());
        return INIT_WRONG_TYPE;
    }
    warnUndefinedResult(in_szText);
    return INIT_FAILED;
}

Parameter::InitResult Parameter::initFromText(const char* in_szText, const ParameterInfoDB& in_definitions) {
    const char* szCursor = in_szText;
    if (!initNameFromText(szCursor)) return INIT_FAILED;
    ParameterInfo info;
    // A known name reads its value as the declared type.
    if (in_definitions.retrieve(m_strName.c_str(), info)) return initValueFromText(szCursor, info.m_type);
    // An unknown name whose value still parses gives INIT_UNKNOWN_PARAMETER and keeps that value;
    // otherwise the line has failed.
    return initValueFromText(szCursor, ParameterValue::UNDEF_TYPE) == INIT_OK ? INIT_UNKNOWN_PARAMETER
                                                                                 : INIT_FAILED;
}

Parameter::InitResult Parameter::initFromText(const char* in_szText, ParameterValue::Type in_target) {
    const char* szCursor = in_szText;
    if (!initNameFromText(szCursor)) return INIT_FAILED;
    // Without definitions, the caller chooses the type.
    return initValueFromText(szCursor, in_target);
}

std::ostream& Parameter::dump(std::ostream& out) const {
    out << "name=" << m_strName << ' ';
    return m_value.dump(out);
}

std::ostream& operator<<(std::ostream& out, const Parameter& in_parameter) {
    // Prints "name=value" with no spaces, unlike dump.
    return out << in_parameter.getName() << '=' << in_parameter.getValue();
}

void Parameter::logUndefinedParameter(const char* in_szName, ParameterValue::Type in_type) {
    TELVARO_LOG_ERROR(*fileScopeLogger(), "Telvaro parameter " << (in_szName ? in_szName : "") << "("
                                                               << ParameterValue::getTypeAsString(in_type)
                                                               << ") must be defined");
}

void Parameter::logParameterUsage(const char* in_szName, const ParameterValue& in_value, LogLevel in_level) {
    TELVARO_LOG(*fileScopeLogger(), in_level,
                "using voxmantle parameter " << (in_szName ? in_szName : "") << " with value " << in_value);
}

} // namespace Telvaro
