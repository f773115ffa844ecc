/*
 * Reports, through this file's logger, a count of zero at the caller's file and line.
 */
#include <telvaro/Assertion.h>
#include <telvaro/CountedClass.h>
#include <telvaro/Logger.h>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.infra.CountedClass")

namespace Telvaro {

void CountedClassNoT::assertCountLargerThanZero(unsigned in_uiCount, const char* in_szFile, int in_iLine) {
    Assertion(in_uiCount != 0, "in_uiCount > 0", *fileScopeLogger(), in_szFile, in_iLine);
}

} // namespace Telvaro
