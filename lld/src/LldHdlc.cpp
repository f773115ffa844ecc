// The HDLC driver base's entries in the kit's HDLC table.
#include "LldHdlc.h"

#include "TsLink3Proxy.h"

#include <telvaro/Assertion.h>
#include <telvaro/AceCleanup.h>

#include <isdnkit/zkit_port.h>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.pstn.zuredidu.LldHdlc")

namespace Telvaro {

// This is the table of C entry points handed to the ISDN kit. The function-local static is built
// on the first call and then shared by every caller.
const LldHdlc::Cwrapper& LldHdlc::getCwrapper() {
    static const Cwrapper s_wrapper = {LldHdlcSetup, LldHdlcTeardown, LldHdlcFromMeCmd, LldHdlcFromL2Cmd};
    return s_wrapper;
}

namespace {

// Fetching the table during static initialisation builds it at load time, before the kit can ask
// for it.
[[maybe_unused]] const LldHdlc::Cwrapper& s_hdlcWrapperAtLoad = LldHdlc::getCwrapper();

// Drivers are looked up by channel id (interface in the high byte, channel in the low byte)
// through TsLink3Proxy. A missing driver asserts, and null is returned so the entry skips the
// call.
LldHdlc* findDriver(unsigned short in_usChannelId) {
    LldHdlc* pLldHdlc = TsLink3Proxy::getInstance()->getLldHdlcFromChanType(in_usChannelId);
    if (pLldHdlc == nullptr) ::Telvaro::Assertion(false, "!pLldHdlc.isNull()", *fileScopeLogger(), __FILE__, __LINE__);
    return pLldHdlc;
}

} // namespace

} // namespace Telvaro

extern "C" {

void LldHdlcSetup(unsigned short in_usChanId) {
    if (Telvaro::LldHdlc* p = Telvaro::findDriver(in_usChanId)) p->setup();
}

void LldHdlcTeardown(unsigned short in_usChanId) {
    if (Telvaro::LldHdlc* p = Telvaro::findDriver(in_usChanId)) p->teardown();
}

// The kit passes ME commands untyped. The driver is chosen by the command's chantype.
void LldHdlcFromMeCmd(void* in_pMeLld) {
    if (in_pMeLld == nullptr) {
        Telvaro::Assertion(false, "in_pMeLld", *fileScopeLogger(), __FILE__, __LINE__);
        return;
    }
    me_lld_cmds* pCmd = static_cast<me_lld_cmds*>(in_pMeLld);
    if (Telvaro::LldHdlc* p = Telvaro::findDriver(pCmd->chantype)) p->fromMeCmd(*pCmd);
}

void LldHdlcFromL2Cmd(l2_lld_cmds* in_pL2Lld) {
    if (in_pL2Lld == nullptr) {
        Telvaro::Assertion(false, "in_pL2Lld", *fileScopeLogger(), __FILE__, __LINE__);
        return;
    }
    if (Telvaro::LldHdlc* p = Telvaro::findDriver(in_pL2Lld->chantype)) p->fromL2Cmd(*in_pL2Lld);
}

// This entry is not in the Cwrapper table. It routes a layer-2 message to the driver named by its
// chantype.
void LldHdlcToL2Msg(lld_l2_msg* in_pMsg) {
    if (in_pMsg == nullptr) {
        Telvaro::Assertion(false, "in_pMsg", *fileScopeLogger(), __FILE__, __LINE__);
        return;
    }
    if (Telvaro::LldHdlc* p = Telvaro::findDriver(in_pMsg->chantype)) p->toL2Msg(*in_pMsg);
}

} // extern "C"
