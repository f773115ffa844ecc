// The NI driver base's entries in the kit's NI table.
#include "LldNi.h"

#include "LldManager.h"

#include <telvaro/Assertion.h>
#include <telvaro/AceCleanup.h>

#include <isdnkit/zkit_port.h>

// Logger used by the C entry points below, which have no driver logger until they have found the
// driver.
TELVARO_FILE_SCOPE_LOGGER("voxmantle.pstn.zuredidu.LldNi")

namespace Telvaro {

// Built on first call as a function-local static. Every NI driver shares this one table of the two
// C entries.
const LldNi::Cwrapper& LldNi::getCwrapper() {
    static const Cwrapper s_wrapper = {LldSetup, LldFromMeCmd};
    return s_wrapper;
}

namespace {
// Calls getCwrapper during static initialization, so the table exists before the kit first asks
// for it.
[[maybe_unused]] const LldNi::Cwrapper& s_niWrapperAtLoad = LldNi::getCwrapper();
}

} // namespace Telvaro

extern "C" {

// Finds the interface's NI driver through the manager's NI loader. With no driver, it asserts and
// returns without a setup.
void LldSetup(unsigned char in_ucIfc) {
    Telvaro::LldLoaderNi::LldPtr pLldNi = Telvaro::LldManager::getInstance()->getLldLoaderNi()->getLld(in_ucIfc);
    if (pLldNi.isNull()) {
        Telvaro::Assertion(false, "!pLldNi.isNull()", *fileScopeLogger(), __FILE__, __LINE__);
        return;
    }
    pLldNi->setup();
}

// A null command is reported and dropped, because the interface number can only be read from the
// command.
void LldFromMeCmd(void* in_pMeLld) {
    if (in_pMeLld == nullptr) {
        Telvaro::Assertion(false, "in_pMeLld", *fileScopeLogger(), __FILE__, __LINE__);
        return;
    }
    me_lld_cmds* pCmd = static_cast<me_lld_cmds*>(in_pMeLld);
    // The interface number is the high byte of chantype: 0x0305 >> 8 gives interface 3.
    const unsigned char ucIfc = static_cast<unsigned char>(pCmd->chantype >> 8);
    Telvaro::LldLoaderNi::LldPtr pLldNi = Telvaro::LldManager::getInstance()->getLldLoaderNi()->getLld(ucIfc);
    if (pLldNi.isNull()) {
        Telvaro::Assertion(false, "!pLldNi.isNull()", *fileScopeLogger(), __FILE__, __LINE__);
        return;
    }
    pLldNi->fromMeCmd(*pCmd);
}

} // extern "C"
