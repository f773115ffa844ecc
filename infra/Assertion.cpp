/*
 * Reports a failed assertion. fail builds one message from the condition text, file and line,
 * passes a shorter form to the unit-test checker when a test run is active, and logs the message
 * through the caller's logger or the file's own. A process-wide atomic abort setting, stored by
 * sSetAbortSetting, chooses between an error log and a fatal log followed by abort.
 */
#include <telvaro/Assertion.h>
#include <telvaro/GlobalConfig.h>
#include <telvaro/Logger.h>
#include <telvaro/OS.h>
#include <telvaro/UnitTestSingleton.h>

#include <atomic>
#include <sstream>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.infra.Assertion")

namespace Telvaro {

namespace {
std::atomic<int> s_iAbortSetting{Assertion::ABORT_UNSET};
}

void Assertion::sSetAbortSetting(AbortSetting in_setting) { s_iAbortSetting.store(in_setting); }

Assertion::AbortSetting Assertion::sGetAbortSetting() {
    return static_cast<AbortSetting>(s_iAbortSetting.load());
}

bool Assertion::setAbortOnAssert(bool in_bAbort) {
    // The configuration reports a refusal itself, and publishes the stored
    // value through sSetAbortSetting.
    const TSHandle<RWGlobalConfig>& hConfig = RWGlobalConfig::getInstance();
    if (hConfig.isNull()) return false;
    ParameterValue value;
    value = in_bAbort;
    return hConfig->setParameter("voxmantle.infra.abortOnAssert", value);
}

void Assertion::fail(const char* in_szConditionText, const Logger* in_pLogger, const char* in_szFile, int in_iLine) {
    // A null condition text prints as empty parentheses, and a negative line such as -1 is left
    // out of the message.
    const char* szCondition = in_szConditionText ? in_szConditionText : "";

    std::ostringstream message;
    message << "Assertion failed (" << szCondition << ")";
    if (in_szFile) message << " file=" << in_szFile;
    if (in_iLine >= 0) message << " line=" << in_iLine;

    UnitTestSingleton* pUnitTest = UnitTestSingleton::getInstance();
    if (UnitTestSingleton::s_bRunningUnitTest && pUnitTest) {
        const std::string strShort = std::string("Assertion failed (") + szCondition + ")";
        pUnitTest->check(false, strShort.c_str(), in_szFile, in_iLine);
    }

    // Only ABORT_ON aborts; ABORT_UNSET and any other setting log at error level and return to the
    // caller.
    const bool bAbort = sGetAbortSetting() == ABORT_ON;
    const Logger& logger = in_pLogger ? *in_pLogger : *fileScopeLogger();
    logger.log(bAbort ? FATAL_LOG_LEVEL : ERROR_LOG_LEVEL, message.str(), in_szFile, in_iLine);

    if (bAbort) Telvaro::abort();
}

} // namespace Telvaro
