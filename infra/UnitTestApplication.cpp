// The application frame of unit-test programs.
#include <telvaro/UnitTestApplication.h>

#include <telvaro/UnitTestSingleton.h>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.infra.UnitTestApplication")

namespace Telvaro {

// Marks the unit test as running in the shared singleton, so any alarm switched on from then on
// can be recorded as a failed check.
UnitTestApplication::UnitTestApplication(const Logger& in_logger, const char* in_szName)
    : ApplicationImpl(in_logger, in_szName) {
    UnitTestSingleton::getInstance()->setUnitTestRunning();
    m_logger.setLogLevel(INFO_LOG_LEVEL);
}

UnitTestApplication::~UnitTestApplication() {}

// Only when the base default configuration succeeds is the "voxmantle" logger lowered to INFO; a
// base failure is returned unchanged.
bool UnitTestApplication::configureLoggerDefault() {
    if (!ApplicationImpl::configureLoggerDefault()) return false;
    Logger("voxmantle").setLogLevel(INFO_LOG_LEVEL);
    return true;
}

} // namespace Telvaro
