/*
 * Reports a recursion through the guard as a failed assertion that names the expected flag state.
 */
#include <telvaro/Assertion.h>
#include <telvaro/Logger.h>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.infra.RecursivityGuard")

namespace Telvaro {

void RecursivityGuard::recursivityAssert() { Assertion(false, "m_bRecursivity == false", __FILE__, __LINE__); }

} // namespace Telvaro
