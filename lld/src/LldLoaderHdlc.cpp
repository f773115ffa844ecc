// The HDLC loader: one D-channel driver per stack interface, entered into
// the kit's HDLC table when the kit loads the channel.
#include "LldLoader.h"

#include "LldManager.h"
#include "TsLink3Proxy.h"

#include <telvaro/Assertion.h>

#include <isdnkit/zkit_port.h>

// Runs one D-channel driver per stack interface. Both init overloads look up the stack interface
// id in the manager's identifier maps and create the driver through LldLoaderOf::create. The
// driver reaches the kit's HDLC table only when the kit loads a channel: load then passes the
// driver's C entries and its handle to TsLink3Proxy::fillLldHdlc. unload gives the channel back
// through unload_lld_l2.
TELVARO_FILE_SCOPE_LOGGER("voxmantle.pstn.zuredidu.LldLoaderHdlc")

namespace Telvaro {

// The second text is the assertion message create() uses when the interface already has its
// driver.
LldLoaderHdlc::LldLoaderHdlc() : LldLoaderOf("HDLC", "m_MapInterfaceLld.end() == iteChan") {}

LldLoaderHdlc::~LldLoaderHdlc() {}

// A VGW id missing from the manager's map becomes 0xFF, which create() then checks against
// MAX_NUM_IFC.
void LldLoaderHdlc::init(unsigned int in_uiTypeId, unsigned int in_uiVgwInterfaceId) {
    (void)create(in_uiTypeId, LldManager::getInstance()->getVgwZurediduId(in_uiVgwInterfaceId), nullptr,
                 TSHandle<Pstn::CallControlConfig>());
}

// Any call-control handle is dropped here; an empty handle goes to the factory.
void LldLoaderHdlc::init(unsigned int in_uiTypeId, const Pstn::InterfaceConfig& in_config,
                         const TSHandle<Pstn::CallControlConfig>&) {
    // HDLC drivers take no call control.
    (void)create(in_uiTypeId, LldManager::getInstance()->getZurediduId(in_config.getUniqueId(false)), &in_config,
                 TSHandle<Pstn::CallControlConfig>());
}

void LldLoaderHdlc::load(unsigned short in_usChannelId) const {
    // Example: channel id 0x0203 gives interface 2 and channel 3.
    const unsigned char ucInterface = static_cast<unsigned char>(in_usChannelId >> 8);
    const unsigned char ucChannel = static_cast<unsigned char>(in_usChannelId & 0xFF);
    auto ite = m_MapInterfaceLld.find(ucInterface);
    if (ite == m_MapInterfaceLld.end()) {
        ::Telvaro::Assertion(false, "ite != m_MapInterfaceLld.end()", getLogger(), __FILE__, __LINE__);
        return;
    }
    // The kit's entry gets the driver's type id, its static C entries, the buffer getter
    // lldgetbuf_telvaro and the driver handle. The proxy's result is discarded.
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

// Same lookup as find(), but a missing driver also raises an assertion before the null handle is
// returned.
LldLoaderHdlc::LldPtr LldLoaderHdlc::getLld(unsigned char in_ucInterface) const {
    LldPtr pLld = find(in_ucInterface);
    if (pLld.isNull())
        ::Telvaro::Assertion(false, "ite != m_MapInterfaceLld.end()", getLogger(), __FILE__, __LINE__);
    return pLld;
}

} // namespace Telvaro
