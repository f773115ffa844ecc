/*
 * Reports, as a failed assertion, that the scratch member was already in use.
 */
#include <telvaro/Assertion.h>
#include <telvaro/Logger.h>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.infra.ScratchMemberGuard")

namespace Telvaro {

void ScratchMemberGuard::scratchMemberInUseAssert() {
    Assertion(false, "m_bScratchMemberInUse == false", __FILE__, __LINE__);
}

} // namespace Telvaro
