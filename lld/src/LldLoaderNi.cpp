// The NI loader: one NI driver per stack interface, entered into the kit's
// NI table as soon as it is created.
#include "LldLoader.h"

#include "LldManager.h"
#include "TsLink3Proxy.h"

#include <telvaro/Assertion.h>


// Runs one NI driver per stack interface. Unlike the HDLC loader, each driver is entered into the
// kit's NI table right after it is made, through TsLink3Proxy::fillLldNi, using the driver's setup
// and management entries. The two init overloads differ only in how the stack interface id is
// found. The configuration road also forwards the call-control handle.
TELVARO_FILE_SCOPE_LOGGER("voxmantle.pstn.zuredidu.LldLoaderNi")

namespace Telvaro {

// The second text is the assertion message used when the interface already has its NI driver.
LldLoaderNi::LldLoaderNi() : LldLoaderOf("NI", "m_MapInterfaceLld.end() == iteIf") {}

LldLoaderNi::~LldLoaderNi() {}

void LldLoaderNi::create(unsigned int in_uiTypeId, unsigned char in_ucInterface,
                         const Pstn::InterfaceConfig* in_pConfig,
                         const TSHandle<Pstn::CallControlConfig>& in_hCallControl) {
    // Every refusal in the shared create has already asserted. A null result returns here and
    // leaves the kit's NI table untouched.
    const LldPtr pLld = LldLoaderOf::create(in_uiTypeId, in_ucInterface, in_pConfig, in_hCallControl);
    if (pLld.isNull()) return;
    // The kit's entry receives the type id, not the driver's getTypeId(). The proxy's result is
    // discarded.
    const LldNi::Cwrapper& wrapper = LldNi::getCwrapper();
    (void)TsLink3Proxy::getInstance()->fillLldNi(in_ucInterface, in_uiTypeId, wrapper.m_pfnSetup,
                                                 wrapper.m_pfnFromMeCmd, pLld);
}

// A VGW id missing from the manager's map becomes 0xFF, which create() then checks against
// MAX_NUM_IFC.
void LldLoaderNi::init(unsigned int in_uiTypeId, unsigned int in_uiVgwInterfaceId) {
    create(in_uiTypeId, LldManager::getInstance()->getVgwZurediduId(in_uiVgwInterfaceId), nullptr,
           TSHandle<Pstn::CallControlConfig>());
}

void LldLoaderNi::init(unsigned int in_uiTypeId, const Pstn::InterfaceConfig& in_config,
                       const TSHandle<Pstn::CallControlConfig>& in_hCallControl) {
    // LldManager::configure passes its call-control handle only for analog interfaces; digital
    // interfaces get an empty handle.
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

} // namespace Telvaro
