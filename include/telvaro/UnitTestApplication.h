// The application frame of unit-test programs: marks the process as running
// a unit test (failed assertions and raised alarms become failed checks)
// and shows INFO records of the test's loggers.  Each test program supplies
// run().
#ifndef TELVARO_UNITTESTAPPLICATION_H
#define TELVARO_UNITTESTAPPLICATION_H

#include <telvaro/ApplicationImpl.h>

namespace Telvaro {

class UnitTestApplication : public ApplicationImpl {
public:
    // The application logger comes from in_logger and is set to INFO.
    UnitTestApplication(const Logger& in_logger, const char* in_szName);
    ~UnitTestApplication() override;

    // The frame's default configuration with "voxmantle" at INFO.
    bool configureLoggerDefault() override;
    using ApplicationImpl::configureLoggerDefault;
};

} // namespace Telvaro

#endif
