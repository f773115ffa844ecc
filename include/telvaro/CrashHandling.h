// Crash handling set up at program start-up, the (unimplemented) core-dump
// entry point and the configuration look-up named after a registry.
#ifndef TELVARO_CRASHHANDLING_H
#define TELVARO_CRASHHANDLING_H

#include <string>

namespace Telvaro {

class ROConfiguration;

// Applies the crash-handling parameters; logs on "voxmantle.infra.crash".
//  - "voxmantle.infra.abortOnAssert" true: a warning that assertions abort.
//  - "voxmantle.infra.coreDump.writeOnCrash" true: the core-file size limit
//    (soft and hard) becomes unlimited and the working directory of the
//    whole process moves to "voxmantle.infra.coreDump.writeOnCrash.path";
//    relative paths opened afterwards resolve against it.  When the limit
//    cannot be raised (a warning) the directory is left alone; when the
//    path is empty or cannot be entered the working directory is kept and
//    logged.
// Failures are warnings: the result is always true.  Not thread-safe with
// anything that uses relative paths; run it on the start-up thread.
bool configureCrashHandling(const ROConfiguration& in_config);

// configureCrashHandling on the parameter definitions' defaults (no loaded
// configuration needed): unlimited core files, working directory kept.
bool configureDefaultCrashHandling();

// Not implemented: moves an existing file at in_szPath aside under its
// time-stamped name (at most 10 such copies kept), reports the assertion
// failure "Not implemented : Telvaro::dumpCore" and returns false.
bool dumpCore(const char* in_szPath);


} // namespace Telvaro

#endif
