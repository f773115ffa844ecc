// The NI loader: one NI driver per stack interface, entered into the kit's
// NI table as soon as it is created.
#include "LldLoader.h"

#include "LldManager.h"
#include "TsLink3Proxy.h"

#include <telvaro/Assertion.h>


TELVARO_FILE_SCOPE_LOGGER("voxmantle.pstn.zuredidu.LldLoaderNi")

namespace Telvaro {

LldLoaderNi::LldLoaderNi() {}

LldLoaderNi::~LldLoaderNi() {}

void LldLoaderNi::create(unsigned int in_uiTypeId, unsigned char in_ucInterface,
                         const Pstn::InterfaceConfig* in_pConfig,
                         const TSHandle<Pstn::CallControlConfig>& in_hCallControl) {
    auto iteFact = m_MapTypeFactory.find(in_uiTypeId);
    if (iteFact == m_MapTypeFactory.end()) {
        ::Telvaro::Assertion(false, "m_MapTypeFactory.end() != iteFact", getLogger(), __FILE__, __LINE__);
        return;
    }
    if (in_ucInterface >= MAX_NUM_IFC) {
        TELVARO_LOG_ERROR(getLogger(), "no NI driver for interface " << int(in_ucInterface)
                                                                      << ": outside the driver tables");
        ::Telvaro::Assertion(false, "in_ucInterface < MAX_NUM_IFC", getLogger(), __FILE__, __LINE__);
        return;
    }
    auto iteIf = m_MapInterfaceLld.find(in_ucInterface);
    if (iteIf != m_MapInterfaceLld.end()) {
        ::Telvaro::Assertion(false, "m_MapInterfaceLld.end() == iteIf", getLogger(), __FILE__, __LINE__);
        return;
    }
    const LldFactoryNi* pFactory = dynamic_cast<const LldFactoryNi*>(iteFact->second.get());
    if (pFactory == nullptr) {
        ::Telvaro::Assertion(false, "!pFactory.isNull()", getLogger(), __FILE__, __LINE__);
        return;
    }
    LldPtr pLld = in_pConfig != nullptr
                      ? pFactory->create(in_ucInterface, *in_pConfig, in_hCallControl)
                      : pFactory->create(in_ucInterface);
    if (pLld.isNull()) {
        ::Telvaro::Assertion(false, "!pLld.isNull()", getLogger(), __FILE__, __LINE__);
        return;
    }
    m_MapInterfaceLld[in_ucInterface] = pLld;
    const LldNi::Cwrapper& wrapper = LldNi::getCwrapper();
    (void)TsLink3Proxy::getInstance()->fillLldNi(in_ucInterface, in_uiTypeId, wrapper.m_pfnSetup,
                                                 wrapper.m_pfnFromMeCmd, pLld);
}

void LldLoaderNi::init(unsigned int in_uiTypeId, unsigned int in_uiVgwInterfaceId) {
    create(in_uiTypeId, LldManager::getInstance()->getVgwZurediduId(in_uiVgwInterfaceId), nullptr,
           TSHandle<Pstn::CallControlConfig>());
}

void LldLoaderNi::init(unsigned int in_uiTypeId, const Pstn::InterfaceConfig& in_config,
                       const TSHandle<Pstn::CallControlConfig>& in_hCallControl) {
    create(in_uiTypeId, LldManager::getInstance()->getZurediduId(in_config.getUniqueId(false)), &in_config,
           in_hCallControl);
}

void LldLoaderNi::load(unsigned short) const {
    ::Telvaro::Assertion(false, "Not implemented : LldLoaderNi::load()", getLogger(), __FILE__, __LINE__);
}

void LldLoaderNi::unload(unsigned short) const {
    ::Telvaro::Assertion(false, "Not implemented : LldLoaderNi::unload()", getLogger(), __FILE__, __LINE__);
}

Lld::Class LldLoaderNi::getLldClass() const {
    ::Telvaro::Assertion(false, "Not implemented : LldLoaderNi::getLldClass()", getLogger(), __FILE__, __LINE__);
    return Lld::NI_CLASS;
}

bool LldLoaderNi::startLlds() {
    for (auto& entry : m_MapInterfaceLld) {
        if (!entry.second->start()) return false;
    }
    return true;
}

bool LldLoaderNi::stopLlds() {
    for (auto& entry : m_MapInterfaceLld) {
        if (!entry.second->stop()) return false;
    }
    return true;
}

LldLoaderNi::LldPtr LldLoaderNi::getLld(unsigned char in_ucInterface) const {
    auto ite = m_MapInterfaceLld.find(in_ucInterface);
    return ite == m_MapInterfaceLld.end() ? LldPtr() : ite->second;
}

} // namespace Telvaro
