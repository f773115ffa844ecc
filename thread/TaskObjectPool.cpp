/*
 * Gives the pool's non-template part a logger for its category.
 */
#include <telvaro/TaskObjectPool.h>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.thread.TaskObjectPool")

namespace Telvaro {

const Logger& TaskObjectPoolNoT::getLogger() { return *fileScopeLogger(); }

} // namespace Telvaro
