// Which driver type serves a channel: the kit asks when it starts an
// interface, before it loads the driver.
#include "LldManager.h"

#include <telvaro/AceCleanup.h>

#include <isdnkit/zkit_port.h>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.pstn.zuredidu.det_lld")

extern "C" unsigned short determine_lld(unsigned short in_usChanId, unsigned short) {
    const unsigned int uiIfc = in_usChanId >> 8;
    const unsigned int uiChannel = in_usChanId & 0xFF;
    if (uiIfc >= MAX_NUM_IFC) return 0;  // no such interface: no type, the kit refuses
    if (uiChannel == ZKIT_CHANNEL_IFC) return Lld_NI[uiIfc].type_id;
    if (uiIfc + uiChannel < MAX_NUM_IFC && Lld[uiIfc + uiChannel].type_id != 0) {
        return Lld[uiIfc + uiChannel].type_id;
    }
    Telvaro::LldLoaderHdlc::LldPtr pLld =
        Telvaro::LldManager::getInstance()->getLldLoaderHdlc()->getLld(static_cast<unsigned char>(uiIfc));
    // Without a driver the answer is 0, which no registered type has.
    return pLld.isNull() ? 0 : static_cast<unsigned short>(pLld->getTypeId());
}
