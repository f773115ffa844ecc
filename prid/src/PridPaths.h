// The daemon's fixed paths: the configuration file, the pid file and the
// D-channel trace directory.  They are the defaults; the environment
// variable VGWPRID_ROOT, when set to a non-empty value, is put in front of
// every one of them (VGWPRID_ROOT=/tmp/x reads /tmp/x/etc/linkbay/vgw_pri.conf),
// so that tests and trial runs never touch the machine's /etc and /var.
#ifndef PRID_PRIDPATHS_H
#define PRID_PRIDPATHS_H

#include <string>

#define PRID_CONF_FILE "/etc/linkbay/vgw_pri.conf"
#define PRID_PID_FILE "/var/run/korvani_prid.pid"
#define PRID_DCHAN_LOG_FORMAT "/var/log/korvani_pri/dchan_%d.log"

namespace PridPaths {

// in_szFixed with the root prefix in front (or unchanged without one).
std::string path(const char* in_szFixed);
// The prefix itself (empty when none).
std::string root();
// Creates the folder and every missing folder above it (0755).  True when it
// is there afterwards; otherwise false with errno telling why (ENOTDIR when
// a part of the path is no folder).
bool makeFolders(const std::string& in_strPath);

} // namespace PridPaths

#endif
