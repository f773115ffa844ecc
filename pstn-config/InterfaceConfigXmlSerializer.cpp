// The interface elements of a board: digital spans, virtual spans and
// analog lines.
#include <telvaro/pstn/InterfaceConfigXmlSerializer.h>

#include <telvaro/pstn/BoardConfig.h>
#include <telvaro/pstn/KorvaniAnalogInterfaceConfig.h>
#include <telvaro/pstn/KorvaniDigitalInterfaceConfig.h>
#include <telvaro/pstn/KorvaniDigitalVirtualInterfaceConfig.h>

#include "XmlEnumerationTables.h"
#include "XmlReaderSupport.h"

#include <memory>

// Builds interface configuration objects from a board's interface elements, in layers. Each
// concrete reader first calls its parent's read. At the bottom, the base step creates the object
// through the virtual newInterfaceConfig, so the factory overrides decide the final type, and sets
// the ID and display name. Each child step then narrows the object with asKind and reads its own
// attributes. Between steps the object travels as a raw pointer held in a unique_ptr. Any failure
// logs, frees the partial object and returns null, and success releases ownership to the caller.
TELVARO_PSTN_READER_LOGGER(interfaceLogger, "voxmantle.pstn.config.InterfaceConfigXmlSerializer")
TELVARO_PSTN_READER_LOGGER(digitalInterfaceLogger, "voxmantle.pstn.config.DigitalInterfaceConfigXmlSerializer")
TELVARO_PSTN_READER_LOGGER(korvaniDigitalInterfaceLogger,
                           "voxmantle.pstn.config.KorvaniDigitalInterfaceConfigXmlSerializer")
TELVARO_PSTN_READER_LOGGER(korvaniVirtualInterfaceLogger,
                           "voxmantle.pstn.config.KorvaniDigitalVirtualInterfaceConfigXmlSerializer")
TELVARO_PSTN_READER_LOGGER(analogInterfaceLogger, "voxmantle.pstn.config.AnalogInterfaceConfigXmlSerializer")
TELVARO_PSTN_READER_LOGGER(korvaniAnalogInterfaceLogger,
                           "voxmantle.pstn.config.KorvaniAnalogInterfaceConfigXmlSerializer")

namespace Telvaro {
namespace Pstn {

using namespace XmlSupport;

namespace {
// Kind text passed to the missing and invalid reports of the base ID and displayName attributes.
const char* const s_szInterfaceKind = "] for interface  ";

// A required number attribute; false after the message.
bool readNumber(const Logger& in_logger, xmlNode* in_pElement, const char* in_szAttribute,
                const char* in_szMissingKind, const char* in_szInvalidKind, std::uint32_t& out_uiValue) {
    // Reads the attribute as an unsigned 32-bit decimal. The two kind texts let callers word the
    // missing and invalid reports differently. out_uiValue is meaningful only when true is
    // returned.
    XmlString text = getAttribute(in_pElement, in_szAttribute);
    if (text.isNull()) {
        TELVARO_PSTN_XML_MISSING(in_logger, in_pElement, in_szAttribute, in_szMissingKind);
        return false;
    }
    if (!readUnsigned32(text.get(), out_uiValue)) {
        TELVARO_PSTN_XML_INVALID(in_logger, in_pElement, in_szAttribute, text.get(), in_szInvalidKind,
                                 s_szDecimalHint);
        return false;
    }
    return true;
}

// The base reader's result as the concrete kind (deleted when not of it).
template <class Kind>
Kind* asKind(InterfaceConfig* in_pInterface, const Logger& in_logger, const char* in_szAssert) {
    // A null from the parent reader was already reported there, so it passes through without a
    // second message.
    if (!in_pInterface) return nullptr;
    Kind* pKind = dynamic_cast<Kind*>(in_pInterface);
    // The object has the wrong dynamic type. It is deleted here because the caller receives only
    // the null pKind and has no other pointer to it.
    if (!pKind) {
        delete in_pInterface;
        TELVARO_PSTN_CHECK_FAILED(in_logger, in_szAssert);
    }
    return pKind;
}
} // namespace

InterfaceConfigXmlSerializer::~InterfaceConfigXmlSerializer() {}

InterfaceConfig* InterfaceConfigXmlSerializer::read(xmlNode* in_pElement, XmlConfig&, const BoardConfig&) {
    // Derived serializers override newInterfaceConfig to pick the concrete type. The unique_ptr
    // frees the object on every early return below.
    std::unique_ptr<InterfaceConfig> pInterface(newInterfaceConfig());
    if (!pInterface) {
        TELVARO_PSTN_CHECK_FAILED(*interfaceLogger(), "!pInterfaceConfig.isNull()");
        return nullptr;
    }
    std::uint32_t uiID = 0;
    // ID is required. Both a missing ID and a non-numeric ID fail the read.
    if (!readNumber(*interfaceLogger(), in_pElement, "ID", s_szInterfaceKind, s_szInterfaceKind, uiID))
        return nullptr;
    pInterface->setID(uiID);
    XmlString name = getAttribute(in_pElement, "displayName");
    if (name.isNull()) {
        TELVARO_PSTN_XML_MISSING(*interfaceLogger(), in_pElement, "displayName", s_szInterfaceKind);
        return nullptr;
    }
    // setDisplayName returns false for names its check refuses, and the hint lists the characters
    // allowed.
    if (!pInterface->setDisplayName(name.get())) {
        TELVARO_PSTN_XML_INVALID(*interfaceLogger(), in_pElement, "displayName", name.get(), s_szInterfaceKind,
                                 "Display name may contains spaces, '-', '_' and alpha numeric characters.");
        return nullptr;
    }
    // Ownership passes to the caller, which in the derived readers is their asKind call.
    return pInterface.release();
}

bool InterfaceConfigXmlSerializer::write(xmlNode*, const InterfaceConfig&) {
    return TELVARO_PSTN_NOT_IMPLEMENTED(*interfaceLogger(), "InterfaceConfigXmlSerializer::write");
}

InterfaceConfig* DigitalInterfaceConfigXmlSerializer::read(xmlNode* in_pElement, XmlConfig& io_config,
                                                           const BoardConfig& in_board) {
    // Adds no attributes. It only checks that the base result is a DigitalInterfaceConfig, so a
    // factory that builds another kind fails here.
    return asKind<DigitalInterfaceConfig>(InterfaceConfigXmlSerializer::read(in_pElement, io_config, in_board),
                                          *digitalInterfaceLogger(), "! pDigitalInterfaceConfig.isNull()");
}

bool DigitalInterfaceConfigXmlSerializer::write(xmlNode*, const InterfaceConfig&) {
    return TELVARO_PSTN_NOT_IMPLEMENTED(*digitalInterfaceLogger(), "DigitalInterfaceConfigXmlSerializer::write");
}

InterfaceConfig* KorvaniDigitalInterfaceConfigXmlSerializer::read(xmlNode* in_pElement, XmlConfig& io_config,
                                                                  const BoardConfig& in_board) {
    // The chain runs base, then digital, then this step, so ID and displayName are checked before
    // linkbay.
    std::unique_ptr<KorvaniDigitalInterfaceConfig> pSpan(asKind<KorvaniDigitalInterfaceConfig>(
        DigitalInterfaceConfigXmlSerializer::read(in_pElement, io_config, in_board), *korvaniDigitalInterfaceLogger(),
        "!pKorvaniDigitalInterfaceConfig.isNull()"));
    if (!pSpan) return nullptr;
    std::uint32_t uiLinkbay = 0;
    // linkbay is required and must be an unsigned 32-bit decimal.
    if (!readNumber(*korvaniDigitalInterfaceLogger(), in_pElement, "linkbay", "] for digital interface  ",
                    "] for digital interface ", uiLinkbay))
        return nullptr;
    pSpan->setLinkbay(uiLinkbay);
    return pSpan.release();
}

bool KorvaniDigitalInterfaceConfigXmlSerializer::write(xmlNode*, const InterfaceConfig&) {
    return TELVARO_PSTN_NOT_IMPLEMENTED(*korvaniDigitalInterfaceLogger(),
                                        "KorvaniDigitalInterfaceConfigXmlSerializer::write");
}

// Makes the base read build a KorvaniDigitalInterfaceConfig, which is what lets the cast in read
// succeed.
InterfaceConfig* KorvaniDigitalInterfaceConfigXmlSerializer::newInterfaceConfig() {
    return new KorvaniDigitalInterfaceConfig();
}

InterfaceConfig* KorvaniDigitalVirtualInterfaceConfigXmlSerializer::read(xmlNode* in_pElement, XmlConfig& io_config,
                                                                         const BoardConfig& in_board) {
    std::unique_ptr<KorvaniDigitalVirtualInterfaceConfig> pSpan(asKind<KorvaniDigitalVirtualInterfaceConfig>(
        DigitalInterfaceConfigXmlSerializer::read(in_pElement, io_config, in_board), *korvaniVirtualInterfaceLogger(),
        "!pKorvaniDigitalVirtualInterfaceConfig.isNull()"));
    if (!pSpan) return nullptr;
    std::uint32_t uiPeerInterface = 0;
    // The peer interface ID is required. The peer board ID below is optional.
    if (!readNumber(*korvaniVirtualInterfaceLogger(), in_pElement, "peerVirtualInterfaceID",
                    "] for digital interface  ", "] for digital interface ", uiPeerInterface))
        return nullptr;
    pSpan->setPeerVirtualInterfaceID(uiPeerInterface);
    XmlString peerBoard = getAttribute(in_pElement, "peerVirtualBoardID");
    // The default peer board is the board being read. Example: on board 3,
    // peerVirtualInterfaceID="7" without peerVirtualBoardID gives peer interface 7 on board 3.
    // Adding peerVirtualBoardID="4" gives interface 7 on board 4.
    std::uint32_t uiPeerBoard = in_board.getID();
    // Only a peerVirtualBoardID that is present but non-numeric fails. An absent one keeps the
    // default.
    if (!peerBoard.isNull() && !readUnsigned32(peerBoard.get(), uiPeerBoard)) {
        TELVARO_PSTN_XML_INVALID(*korvaniVirtualInterfaceLogger(), in_pElement, "peerVirtualBoardID", peerBoard.get(),
                                 "] for digital interface ", s_szDecimalHint);
        return nullptr;
    }
    pSpan->setPeerVirtualBoardID(uiPeerBoard);
    return pSpan.release();
}

bool KorvaniDigitalVirtualInterfaceConfigXmlSerializer::write(xmlNode*, const InterfaceConfig&) {
    return TELVARO_PSTN_NOT_IMPLEMENTED(*korvaniVirtualInterfaceLogger(),
                                        "KorvaniDigitalVirtualInterfaceConfigXmlSerializer::write");
}

InterfaceConfig* KorvaniDigitalVirtualInterfaceConfigXmlSerializer::newInterfaceConfig() {
    // Makes the base read build a KorvaniDigitalVirtualInterfaceConfig, so the cast in read
    // succeeds.
    return new KorvaniDigitalVirtualInterfaceConfig();
}

InterfaceConfig* AnalogInterfaceConfigXmlSerializer::read(xmlNode* in_pElement, XmlConfig& io_config,
                                                          const BoardConfig& in_board) {
    std::unique_ptr<AnalogInterfaceConfig> pLine(
        asKind<AnalogInterfaceConfig>(InterfaceConfigXmlSerializer::read(in_pElement, io_config, in_board),
                                      *analogInterfaceLogger(), "!pAnalogInterfaceConfig.isNull()"));
    if (!pLine) return nullptr;
    // type is required and must match an entry of the analog type table.
    XmlString type = getAttribute(in_pElement, "type");
    if (type.isNull()) {
        TELVARO_PSTN_XML_MISSING(*analogInterfaceLogger(), in_pElement, "type", "] for analog interface ");
        return nullptr;
    }
    // eFXO is only an initial value. The read uses eType only after valueOf succeeds.
    AnalogInterfaceConfig::AnalogType eType = AnalogInterfaceConfig::eFXO;
    if (!XmlWords::valueOf(XmlWords::s_analogType, type.get(), eType)) {
        TELVARO_PSTN_XML_INVALID(*analogInterfaceLogger(), in_pElement, "type", type.get(), "] for analog interface ",
                                 "Valid values are FXO and FXS");
        return nullptr;
    }
    pLine->setType(eType);
    return pLine.release();
}

bool AnalogInterfaceConfigXmlSerializer::write(xmlNode*, const InterfaceConfig&) {
    return TELVARO_PSTN_NOT_IMPLEMENTED(*analogInterfaceLogger(), "AnalogInterfaceConfigXmlSerializer::write");
}

InterfaceConfig* KorvaniAnalogInterfaceConfigXmlSerializer::read(xmlNode* in_pElement, XmlConfig& io_config,
                                                                 const BoardConfig& in_board) {
    // Built on the analog reader, so type is checked before linkbayInterface.
    std::unique_ptr<KorvaniAnalogInterfaceConfig> pLine(asKind<KorvaniAnalogInterfaceConfig>(
        AnalogInterfaceConfigXmlSerializer::read(in_pElement, io_config, in_board), *korvaniAnalogInterfaceLogger(),
        "!pKorvaniAnalogInterfaceConfig.isNull()"));
    if (!pLine) return nullptr;
    std::uint32_t uiLinkbayInterface = 0;
    // linkbayInterface is required and must be an unsigned 32-bit decimal.
    if (!readNumber(*korvaniAnalogInterfaceLogger(), in_pElement, "linkbayInterface", "] for analog interface ",
                    "] for analog interface ", uiLinkbayInterface))
        return nullptr;
    pLine->setLinkbayInterface(uiLinkbayInterface);
    return pLine.release();
}

bool KorvaniAnalogInterfaceConfigXmlSerializer::write(xmlNode*, const InterfaceConfig&) {
    return TELVARO_PSTN_NOT_IMPLEMENTED(*korvaniAnalogInterfaceLogger(),
                                        "KorvaniAnalogInterfaceConfigXmlSerializer::write");
}

// Makes the base read build a KorvaniAnalogInterfaceConfig, so the cast in read succeeds.
InterfaceConfig* KorvaniAnalogInterfaceConfigXmlSerializer::newInterfaceConfig() {
    return new KorvaniAnalogInterfaceConfig();
}

} // namespace Pstn
} // namespace Telvaro
