// Helpers shared by the fuzz targets.
#ifndef VOXMANTLE_FUZZ_FUZZSUPPORT_H
#define VOXMANTLE_FUZZ_FUZZSUPPORT_H

#include <log4cplus/logger.h>
#include <telvaro/Assertion.h>

#include <cstdlib>

namespace FuzzSupport {

// No log output at all: a fuzzer runs millions of inputs and most of them
// are refused with a log line. A failed contract check (Assertion) aborts,
// so that outside input reaching one is reported as a finding.
inline void quietAndStrict()
{
  log4cplus::Logger::getRoot().setLogLevel(log4cplus::OFF_LOG_LEVEL);
  Telvaro::Assertion::sSetAbortSetting(Telvaro::Assertion::ABORT_ON);
}

// A broken invariant of the code under test: crash so the fuzzer keeps the input.
[[noreturn]] inline void invariantBroken() { std::abort(); }

} // namespace FuzzSupport

#endif
