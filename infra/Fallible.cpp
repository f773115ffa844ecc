/*
 * Reports a Fallible object used in an invalid state as a failed assertion, logged with the
 * caller's file and line.
 */
#include <telvaro/Assertion.h>
#include <telvaro/Logger.h>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.infra.Fallible")

namespace Telvaro {

void FallibleBase::assertUsedInInvalidStateErr(const char* in_szFile, unsigned in_uiLine) {
    Assertion(false, "Fallible object used in invalid state", *fileScopeLogger(), in_szFile,
              static_cast<int>(in_uiLine));
}

} // namespace Telvaro
