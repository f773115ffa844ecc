// The run mode of a program ("voxmantle.run.mode"): it selects, among other
// things, the logger properties file the configuration uses.
#ifndef TELVARO_RUNMODE_H
#define TELVARO_RUNMODE_H

namespace Telvaro {

enum RunMode { RUN_MODE_PRODUCTION = 0, RUN_MODE_DEVELOPMENT = 1, RUN_MODE_UNDEF = 2 };

// "production", "development", "undef"; "RunMode???" for any other value.
const char* getRunModeString(RunMode in_mode);
// "production" and "development" in any case; anything else (null
// included) gives RUN_MODE_UNDEF.
RunMode parseRunModeString(const char* in_szText);

} // namespace Telvaro

#endif
