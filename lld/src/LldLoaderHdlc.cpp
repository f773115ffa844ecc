// The HDLC loader: one D-channel driver per stack interface, entered into
// the kit's HDLC table when the kit loads the channel.
#include "LldLoader.h"

#include "LldManager.h"
#include "TsLink3Proxy.h"

#include <telvaro/Assertion.h>

#include <isdnkit/zkit_port.h>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.pstn.zuredidu.LldLoaderHdlc")

namespace Telvaro {

LldLoaderHdlc::LldLoaderHdlc() {}

LldLoaderHdlc::~LldLoaderHdlc() {}

void LldLoaderHdlc::create(unsigned int in_uiTypeId, unsigned char in_ucInterface,
                           const Pstn::InterfaceConfig* in_pConfig) {
    auto iteFact = m_MapTypeFactory.find(in_uiTypeId);
    if (iteFact == m_MapTypeFactory.end()) {
        ::Telvaro::Assertion(false, "m_MapTypeFactory.end() != iteFact", getLogger(), __FILE__, __LINE__);
        return;
    }
    if (in_ucInterface >= MAX_NUM_IFC) {
        TELVARO_LOG_ERROR(getLogger(), "no HDLC driver for interface " << int(in_ucInterface)
                                                                      << ": outside the driver tables");
        ::Telvaro::Assertion(false, "in_ucInterface < MAX_NUM_IFC", getLogger(), __FILE__, __LINE__);
        return;
    }
    auto iteChan = m_MapInterfaceLld.find(in_ucInterface);
    if (iteChan != m_MapInterfaceLld.end()) {
        ::Telvaro::Assertion(false, "m_MapInterfaceLld.end() == iteChan", getLogger(), __FILE__, __LINE__);
        return;
    }
    const LldFactoryHdlc* pFactory = dynamic_cast<const LldFactoryHdlc*>(iteFact->second.get());
    if (pFactory == nullptr) {
        ::Telvaro::Assertion(false, "!pFactory.isNull()", getLogger(), __FILE__, __LINE__);
        return;
    }
    LldPtr pLld = in_pConfig != nullptr
                      ? pFactory->create(in_ucInterface, *in_pConfig, TSHandle<Pstn::CallControlConfig>())
                      : pFactory->create(in_ucInterface);
    if (pLld.isNull()) {
        ::Telvaro::Assertion(false, "!pLld.isNull()", getLogger(), __FILE__, __LINE__);
        return;
    }
    m_MapInterfaceLld[in_ucInterface] = pLld;
}

void LldLoaderHdlc::init(unsigned int in_uiTypeId, unsigned int in_uiVgwInterfaceId) {
    create(in_uiTypeId, LldManager::getInstance()->getVgwZurediduId(in_uiVgwInterfaceId), nullptr);
}

void LldLoaderHdlc::init(unsigned int in_uiTypeId, const Pstn::InterfaceConfig& in_config,
                         const TSHandle<Pstn::CallControlConfig>&) {
    create(in_uiTypeId, LldManager::getInstance()->getZurediduId(in_config.getUniqueId(false)), &in_config);
}

void LldLoaderHdlc::load(unsigned short in_usChannelId) const {
    const unsigned char ucInterface = static_cast<unsigned char>(in_usChannelId >> 8);
    const unsigned char ucChannel = static_cast<unsigned char>(in_usChannelId & 0xFF);
    auto ite = m_MapInterfaceLld.find(ucInterface);
    if (ite == m_MapInterfaceLld.end()) {
        ::Telvaro::Assertion(false, "ite != m_MapInterfaceLld.end()", getLogger(), __FILE__, __LINE__);
        return;
    }
    const LldHdlc::Cwrapper& wrapper = LldHdlc::getCwrapper();
    (void)TsLink3Proxy::getInstance()->fillLldHdlc(ucInterface, ucChannel, ite->second->getTypeId(),
                                                   wrapper.m_pfnSetup, wrapper.m_pfnTeardown,
                                                   wrapper.m_pfnFromMeCmd, wrapper.m_pfnFromL2Cmd,
                                                   lldgetbuf_telvaro, ite->second);
}

void LldLoaderHdlc::unload(unsigned short in_usChannelId) const {
    unload_lld_l2(in_usChannelId);
}

Lld::Class LldLoaderHdlc::getLldClass() const {
    ::Telvaro::Assertion(false, "Not implemented : LldLoaderHdlc::getLldClass()", getLogger(), __FILE__, __LINE__);
    return Lld::HDLC_CLASS;
}

bool LldLoaderHdlc::startLlds() {
    for (auto& entry : m_MapInterfaceLld) {
        if (!entry.second->start()) return false;
    }
    return true;
}

bool LldLoaderHdlc::stopLlds() {
    for (auto& entry : m_MapInterfaceLld) {
        if (!entry.second->stop()) return false;
    }
    return true;
}

LldLoaderHdlc::LldPtr LldLoaderHdlc::getLld(unsigned char in_ucInterface) const {
    auto ite = m_MapInterfaceLld.find(in_ucInterface);
    if (ite == m_MapInterfaceLld.end()) {
        ::Telvaro::Assertion(false, "ite != m_MapInterfaceLld.end()", getLogger(), __FILE__, __LINE__);
        return LldPtr();
    }
    return ite->second;
}

} // namespace Telvaro
