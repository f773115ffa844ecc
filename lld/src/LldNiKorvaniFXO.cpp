// The FXO line driver's factory (the driver comes with the analog drivers).
#include "LldNiKorvaniFXO.h"

#include <telvaro/AceCleanup.h>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.pstn.zuredidu.LldNiKorvaniFXO")

namespace Telvaro {

LldFactoryNiKorvaniFXO::LldPtr LldFactoryNiKorvaniFXO::create(unsigned char in_ucInterface,
                                                              const Pstn::InterfaceConfig& in_config,
                                                              const TSHandle<Pstn::CallControlConfig>&) const {
    const char* szId = in_config.getUniqueId(false);
    TELVARO_LOG_ERROR(*fileScopeLogger(), "No FXO line driver in this build: line " << (szId ? szId : "?")
                                                                                  << " (interface "
                                                                                  << int(in_ucInterface)
                                                                                  << ") gets no driver");
    return LldPtr();
}

LldFactoryNiKorvaniFXO::LldPtr LldFactoryNiKorvaniFXO::create(unsigned char in_ucInterface) const {
    TELVARO_LOG_ERROR(*fileScopeLogger(), "No FXO line driver in this build: interface " << int(in_ucInterface)
                                                                                       << " gets no driver");
    return LldPtr();
}

} // namespace Telvaro
