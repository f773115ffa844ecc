// The Python configuration model of the global configuration: the reader of
// configuration URLs whose scheme is not "file".
//
// The model runs in the embedded interpreter: with the interpreter lock held
// it imports "telvaro.infra.ConfigPropertiesModel", calls its
// "getPropertyNameValuesForGivenSetsAndHostnames" with the whole URL and
// takes every element of the result as a (name, value) tuple of two strings.
// The pairs are returned only when the whole result was good: a URL whose
// model fails part-way stores nothing.  The caller turns the pairs into
// parameter lines (and refuses pairs that would not make exactly one line).
#include <telvaro/GlobalConfig.h>

#include <telvaro/Assertion.h>
#include <telvaro/EmbeddedInterpreter.h>
#include <telvaro/Logger.h>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.infra.GlobalConfig")

namespace Telvaro {

bool readPythonConfigModel(const std::string& in_strUrl, ConfigModelNameValues& out_vNameValues) {
    out_vNameValues.clear();
    Python::ConfigNameValueVector vPairs;
    const Python::ConfigModelStatus status = Python::getConfigModelNameValues(in_strUrl.c_str(), vPairs);
    switch (status) {
    case Python::CONFIG_MODEL_OK:
        out_vNameValues.swap(vPairs);
        return true;
    case Python::CONFIG_MODEL_NOT_STARTED:
        Assertion(false, "Python::EmbeddedInterpreter::getInstance(). initialize()", *fileScopeLogger(), __FILE__,
                  __LINE__);
        TELVARO_LOG_ERROR(*fileScopeLogger(), "failed to load configuration URL "
                                                  << in_strUrl.c_str()
                                                  << " : no Python interpreter is available to run the configuration "
                                                     "model telvaro.infra.ConfigPropertiesModel");
        return false;
    case Python::CONFIG_MODEL_BAD_PAIR:
        Assertion(false, "PyArg_ParseTuple(pyNameValue.ptr(), \"ss\", &szParamName, &szParamValue)",
                  *fileScopeLogger(), __FILE__, __LINE__);
        break;
    case Python::CONFIG_MODEL_PYTHON_ERROR:
        // The Python error itself has been logged by the interpreter.
        break;
    }
    TELVARO_LOG_ERROR(*fileScopeLogger(), "failed to load configuration URL "
                                              << in_strUrl.c_str()
                                              << " : the configuration model telvaro.infra.ConfigPropertiesModel "
                                                 "failed after "
                                              << vPairs.size() << " parameter(s); nothing of this URL is stored");
    return false;
}

} // namespace Telvaro
