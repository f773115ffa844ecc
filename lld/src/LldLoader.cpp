// Driver loaders and the kit's loader entries (LldInit, LldLoad, LldUnload).
#include "LldLoader.h"

#include "LldManager.h"
#include "TsLink3Proxy.h"

#include <telvaro/Assertion.h>

#include <isdnkit/zkit_port.h>

// Keeps the driver loaders' shared machinery and the plain entries the kit calls. A loader records
// one factory per driver type id in m_MapTypeFactory and one driver per stack interface in
// m_MapInterfaceLld; create() fills the second from the first. startLlds and stopLlds walk the
// drivers in ascending interface order. LldInit, LldLoad and LldUnload are handed to the kit as
// one Cwrapper. Load and unload reach the HDLC loader through the LldManager singleton.
TELVARO_FILE_SCOPE_LOGGER("voxmantle.pstn.zuredidu.LldLoader")

namespace Telvaro {

LldLoader::LldLoader() : ObjectWithLogger<Logger>(*fileScopeLogger()) {}

LldLoader::~LldLoader() {}

const LldLoader::Cwrapper& LldLoader::getCwrapper() {
    // A function-local static, built on the first call. Every caller, LldManager::registerLldType
    // among them, gets the same three entry pointers.
    static const Cwrapper s_wrapper = {LldInit, LldLoad, LldUnload};
    return s_wrapper;
}

namespace {
// Calls getCwrapper during this file's static initialisation, so the wrapper exists before any
// later call asks for it.
[[maybe_unused]] const LldLoader::Cwrapper& s_loaderWrapperAtLoad = LldLoader::getCwrapper();
}

// A type id may be registered once per loader. A second attempt asserts, returns false and keeps
// the first factory.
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

// The checks run in a fixed order: known type, interface below MAX_NUM_IFC, interface still free,
// and a factory of this loader's kind. Each failure asserts and returns a null handle without
// storing anything.
template <class Driver, class Factory>
typename LldLoaderOf<Driver, Factory>::LldPtr LldLoaderOf<Driver, Factory>::create(
    unsigned int in_uiTypeId, unsigned char in_ucInterface, const Pstn::InterfaceConfig* in_pConfig,
    const TSHandle<Pstn::CallControlConfig>& in_hCallControl) {
    auto iteFact = m_MapTypeFactory.find(in_uiTypeId);
    if (iteFact == m_MapTypeFactory.end()) {
        ::Telvaro::Assertion(false, "m_MapTypeFactory.end() != iteFact", getLogger(), __FILE__, __LINE__);
        return LldPtr();
    }
    if (in_ucInterface >= MAX_NUM_IFC) {
        TELVARO_LOG_ERROR(getLogger(), "no " << m_szKind << " driver for interface " << int(in_ucInterface)
                                             << ": outside the driver tables");
        ::Telvaro::Assertion(false, "in_ucInterface < MAX_NUM_IFC", getLogger(), __FILE__, __LINE__);
        return LldPtr();
    }
    if (m_MapInterfaceLld.find(in_ucInterface) != m_MapInterfaceLld.end()) {
        ::Telvaro::Assertion(false, m_szTakenCheck, getLogger(), __FILE__, __LINE__);
        return LldPtr();
    }
    // The registry holds plain LldFactory pointers. The cast yields null when the factory
    // registered for this type is not of this loader's Factory class.
    const Factory* pFactory = dynamic_cast<const Factory*>(iteFact->second.get());
    if (pFactory == nullptr) {
        ::Telvaro::Assertion(false, "!pFactory.isNull()", getLogger(), __FILE__, __LINE__);
        return LldPtr();
    }
    // The configuration road supplies in_pConfig and gets the three-argument create. The VGW road
    // passes null and gets the one-argument create.
    LldPtr pLld = in_pConfig != nullptr ? pFactory->create(in_ucInterface, *in_pConfig, in_hCallControl)
                                        : pFactory->create(in_ucInterface);
    if (pLld.isNull()) {
        ::Telvaro::Assertion(false, "!pLld.isNull()", getLogger(), __FILE__, __LINE__);
        return LldPtr();
    }
    // A driver is stored only after it is made. A second create for the same interface then stops
    // at the check above.
    m_MapInterfaceLld[in_ucInterface] = pLld;
    return pLld;
}

template <class Driver, class Factory>
typename LldLoaderOf<Driver, Factory>::LldPtr LldLoaderOf<Driver, Factory>::find(unsigned char in_ucInterface) const {
    auto ite = m_MapInterfaceLld.find(in_ucInterface);
    return ite == m_MapInterfaceLld.end() ? LldPtr() : ite->second;
}

// Stops at the first driver whose start fails. Drivers with higher interface ids are not started,
// and the ones already started stay running.
template <class Driver, class Factory>
bool LldLoaderOf<Driver, Factory>::startLlds() {
    for (auto& entry : m_MapInterfaceLld) {
        if (!entry.second->start()) return false;
    }
    return true;
}

// Stops at the first driver whose stop fails. Drivers with higher interface ids are left as they
// are.
template <class Driver, class Factory>
bool LldLoaderOf<Driver, Factory>::stopLlds() {
    for (auto& entry : m_MapInterfaceLld) {
        if (!entry.second->stop()) return false;
    }
    return true;
}

// These explicit instantiations match the extern template declarations in LldLoader.h, so other
// files use the code compiled here.
template class LldLoaderOf<LldHdlc, LldFactoryHdlc>;
template class LldLoaderOf<LldNi, LldFactoryNi>;

} // namespace Telvaro

extern "C" {

// The index is ignored and 1 is always returned.
unsigned short LldInit(unsigned short in_usIndex) {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "LldInit");
    (void)in_usIndex;
    return 1;
}

// The channel id is handed to the HDLC loader unchanged. LldLoaderHdlc::load splits it into
// interface (high byte) and channel (low byte).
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
