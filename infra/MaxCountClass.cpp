/*
 * Reports an exceeded maximum count by logging it as an error, and asserts only when the current
 * count is above the maximum.
 */
#include <telvaro/Assertion.h>
#include <telvaro/CountedClass.h>
#include <telvaro/Logger.h>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.infra.MaxCountClass")

namespace Telvaro {

void MaxCountClassNoT::maxCountExceeded(unsigned in_uiCurrentCount, unsigned in_uiMaxCount) {
    TELVARO_LOG_ERROR(*fileScopeLogger(),
                      "Maximum count of " << in_uiMaxCount << " exceeded : " << in_uiCurrentCount);
    // A count equal to the maximum, such as 5 of 5, is logged but does not assert.
    if (in_uiCurrentCount > in_uiMaxCount)
        Assertion(false, "in_uiCurrentCount <= in_uiMaxCount", __FILE__, __LINE__);
}

} // namespace Telvaro
