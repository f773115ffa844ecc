// The capture folder of a D-channel: read below the installation directory,
// written back relative to it.  Private to the library.
#ifndef TELVARO_PSTN_XMLREADERPATHS_H
#define TELVARO_PSTN_XMLREADERPATHS_H

#include <telvaro/Logger.h>

#include <string>

namespace Telvaro {
namespace Pstn {

// The folder used when a D-channel names none.
extern const char* const s_szDefaultPcapFilesFolder;

// "voxmantle.Installation.Directory" of the process-wide configuration ("."
// when unset); false when there is no process-wide configuration.
bool installationDirectory(std::string& out_strDirectory);

// The folder in_szText stands for below in_strInstallDir: a path inside the
// installation directory stays as it is, any other path (a leading '/'
// included) is taken below it.  A path holding "..", or empty, is refused
// (ERROR on in_logger, false).
bool resolveCaptureFolder(const Logger& in_logger, const std::string& in_strInstallDir, const char* in_szText,
                          std::string& out_strFolder);

} // namespace Pstn
} // namespace Telvaro

#endif
