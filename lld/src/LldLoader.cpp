// Driver loaders and the kit's loader entries (LldInit, LldLoad, LldUnload).
#include "LldLoader.h"

#include "LldManager.h"
#include "TsLink3Proxy.h"

#include <telvaro/Assertion.h>

#include <isdnkit/zkit_port.h>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.pstn.zuredidu.LldLoader")

namespace Telvaro {

LldLoader::LldLoader() : ObjectWithLogger<Logger>(*fileScopeLogger()) {}

LldLoader::~LldLoader() {}

const LldLoader::Cwrapper& LldLoader::getCwrapper() {
    static const Cwrapper s_wrapper = {LldInit, LldLoad, LldUnload};
    return s_wrapper;
}

namespace {
[[maybe_unused]] const LldLoader::Cwrapper& s_loaderWrapperAtLoad = LldLoader::getCwrapper();
}

bool LldLoader::registerLldId(unsigned int in_LldTypeId, const FactoryPtr& in_pFactory) {
    if (isRegistered(in_LldTypeId)) {
        ::Telvaro::Assertion(false, "!isRegistered( in_LldTypeId )", getLogger(), __FILE__, __LINE__);
        return false;
    }
    m_MapTypeFactory[in_LldTypeId] = in_pFactory;
    return true;
}

bool LldLoader::isRegistered(unsigned int in_uiTypeId) const {
    return m_MapTypeFactory.find(in_uiTypeId) != m_MapTypeFactory.end();
}

} // namespace Telvaro

extern "C" {

unsigned short LldInit(unsigned short in_usIndex) {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "LldInit");
    (void)in_usIndex;
    return 1;
}

void LldLoad(unsigned short in_usChanId) {
    Telvaro::CountedObjPtr<Telvaro::LldLoaderHdlc, Telvaro::ReferenceCount> pLoader =
        Telvaro::LldManager::getInstance()->getLldLoaderHdlc();
    pLoader->load(in_usChanId);
}

void LldUnload(unsigned short in_usChanId) {
    Telvaro::CountedObjPtr<Telvaro::LldLoaderHdlc, Telvaro::ReferenceCount> pLoader =
        Telvaro::LldManager::getInstance()->getLldLoaderHdlc();
    pLoader->unload(in_usChanId);
}

} // extern "C"
