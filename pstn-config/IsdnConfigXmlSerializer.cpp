// The "isdn" element of the call control: NFAS groups and their members,
// FAS groups, the settings every group shares, and the B-channel ranges the
// groups put into channel groups.
#include <telvaro/pstn/IsdnConfigXmlSerializer.h>

#include <telvaro/pstn/BChannelRangeConfig.h>
#include <telvaro/pstn/CallControlConfig.h>
#include <telvaro/pstn/ChannelGroupConfig.h>
#include <telvaro/pstn/DigitalBoardConfig.h>
#include <telvaro/pstn/DigitalInterfaceConfig.h>
#include <telvaro/pstn/IsdnConfig.h>
#include <telvaro/pstn/IsdnFasConfig.h>
#include <telvaro/pstn/IsdnNfasConfig.h>
#include <telvaro/pstn/IsdnNfasGroupMemberConfig.h>
#include <telvaro/pstn/XmlConfig.h>

#include "XmlEnumerationTables.h"
#include "XmlReaderSupport.h"

#include <limits>
#include <memory>

TELVARO_PSTN_READER_LOGGER(isdnLogger, "voxmantle.pstn.config.IsdnConfigXmlSerializer")
TELVARO_PSTN_READER_LOGGER(commonLogger, "voxmantle.pstn.config.IsdnCommonConfigXmlSerializer")
TELVARO_PSTN_READER_LOGGER(fasLogger, "voxmantle.pstn.config.IsdnFasConfigXmlSerializer")
TELVARO_PSTN_READER_LOGGER(nfasLogger, "voxmantle.pstn.config.IsdnNFasConfigXmlSerializer")
TELVARO_PSTN_READER_LOGGER(memberLogger, "voxmantle.pstn.config.IsdnNfasGroupMemberConfigXmlSerializer")

namespace Telvaro {
namespace Pstn {

using namespace XmlSupport;

namespace {
// Kind suffixes and hint texts passed to the XML missing and invalid logging macros so their
// messages name the element being read.
const char* const s_szIsdnKind = "] for isdn config  ";
const char* const s_szFasKind = "] for isdn fas config ";
const char* const s_szFasKind2 = "] for isdn fas config  ";
const char* const s_szFasShortKind = "] for fas config  ";
const char* const s_szMemberKind = "] for Nfas group member config  ";
const char* const s_szPositiveHint = "The value must be a positive integer number.";
const char* const s_szInterfaceHint = "Make sure to provide a valid interface ID whithin the context of boardID=";

// A B-channel range made for one interface and one ISDN group, handed to
// the channel group (which owns it from then on).
bool addRange(ChannelGroupConfig& io_group, std::uint32_t in_uiFirst, std::uint32_t in_uiLast,
              const TSHandle<DigitalInterfaceConfig>& in_hInterface, IsdnCommonConfig* in_pIsdnGroup,
              const Logger& in_logger) {
    // The unique_ptr frees the range if either setter fails. The range is linked to its ISDN group
    // and interface before the channel group is offered it, and release hands the pointer over
    // only at that call.
    std::unique_ptr<BChannelRangeConfig> pRange(new BChannelRangeConfig());
    pRange->setFirstChannel(in_uiFirst);
    pRange->setLastChannel(in_uiLast);
    if (!pRange->setIsdnCommonConfig(LimitedObjPtr<IsdnCommonConfig>(in_pIsdnGroup))) {
        TELVARO_LOG_ERROR(in_logger, "failed to set IsdnCommonConfig for BChannelRange");
        return false;
    }
    if (!pRange->setInterfaceConfig(LimitedObjPtr<InterfaceConfig>(in_hInterface.get()))) {
        TELVARO_LOG_ERROR(in_logger, "failed to set interface for BChannelRange");
        return false;
    }
    return io_group.addBChannelRangeConfig(pRange.release());
}

// "boardID" of a reference or member: the digital board, or a null handle
// after the message.
TSHandle<DigitalBoardConfig> readBoard(const Logger& in_logger, xmlNode* in_pElement, XmlConfig& io_config,
                                       const char* in_szMissingKind) {
    // Three cases give a null handle, each after its own message: no boardID, a value
    // readUnsigned32 rejects, and a number with no board in io_config. Callers only test the
    // handle.
    XmlString board = getAttribute(in_pElement, "boardID");
    if (board.isNull()) {
        TELVARO_PSTN_XML_MISSING(in_logger, in_pElement, "boardID", in_szMissingKind);
        return TSHandle<DigitalBoardConfig>();
    }
    std::uint32_t uiBoard = 0;
    if (!readUnsigned32(board.get(), uiBoard)) {
        TELVARO_PSTN_XML_INVALID(in_logger, in_pElement, "boardID", board.get(), s_szFasKind, s_szDecimalHint);
        return TSHandle<DigitalBoardConfig>();
    }
    TSHandle<DigitalBoardConfig> hBoard = io_config.getDigitalBoardConfig(uiBoard);
    // An unknown board is reported here, but the null handle is still returned for the caller to
    // test.
    if (hBoard.isNull())
        TELVARO_PSTN_XML_INVALID(in_logger, in_pElement, "boardID", board.get(), s_szFasKind,
                                 "Make sure to provide a valid board ID");
    return hBoard;
}

// "interfaceID" (present) of a reference or member on its board.
TSHandle<DigitalInterfaceConfig> readInterface(const Logger& in_logger, xmlNode* in_pElement,
                                               const XmlString& in_text, const DigitalBoardConfig& in_board) {
    // The interface is looked up on the given board only, so the same number under another board
    // is not found.
    std::uint32_t uiInterface = 0;
    if (!readUnsigned32(in_text.get(), uiInterface)) {
        TELVARO_PSTN_XML_INVALID(in_logger, in_pElement, "interfaceID", in_text.get(), s_szFasKind, s_szDecimalHint);
        return TSHandle<DigitalInterfaceConfig>();
    }
    TSHandle<DigitalInterfaceConfig> hInterface = in_board.getDigitalInterfaceConfig(uiInterface);
    if (hInterface.isNull()) {
        // The hint names the board searched; for board 3 it ends in "boardID=3".
        const std::string strHint = s_szInterfaceHint + std::to_string(in_board.getID());
        TELVARO_PSTN_XML_INVALID(in_logger, in_pElement, "interfaceID", in_text.get(), s_szFasKind, strHint.c_str());
    }
    return hInterface;
}
} // namespace

// --- isdn ----------------------------------------------------------------------------

IsdnConfigXmlSerializer::~IsdnConfigXmlSerializer() {}

// NFAS groups are read before FAS groups. Any group that fails ends the read with nullptr, and the
// unique_ptr frees the IsdnConfig built so far. An element with neither child kind yields an empty
// IsdnConfig.
IsdnConfig* IsdnConfigXmlSerializer::read(TSHandle<CallControlConfig>& io_hCallControl, xmlNode* in_pElement,
                                          XmlConfig& io_config) {
    std::unique_ptr<IsdnConfig> pIsdn(new IsdnConfig());
    // One reader serves every nfasGroup. Siblings are visited by element name, so other children
    // in between are skipped.
    IsdnNFasConfigXmlSerializer nfasReader;
    for (xmlNode* pGroup = firstChildElement(in_pElement, "nfasGroup"); pGroup;
         pGroup = XML::findNextElement(pGroup, "nfasGroup")) {
        IsdnCommonConfig* pRead = nfasReader.read(io_hCallControl, pGroup, io_config);
        if (!pRead) return nullptr;
        // The NFAS reader returns its group through the common base type. The cast confirms the
        // concrete type, and a wrong type is deleted here since nothing else holds it yet.
        IsdnNfasConfig* pNfas = dynamic_cast<IsdnNfasConfig*>(pRead);
        if (!pNfas) {
            delete pRead;
            TELVARO_PSTN_CHECK_FAILED(*isdnLogger(), "pNewNFasConfig");
            return nullptr;
        }
        if (!pIsdn->addNfasConfig(pNfas)) {
            TELVARO_LOG_ERROR(*isdnLogger(), "failed to add NFAS group to ISDN config");
            return nullptr;
        }
    }
    // FAS groups come from "fasConfig" children, read the same way as the NFAS loop above.
    IsdnFasConfigXmlSerializer fasReader;
    for (xmlNode* pGroup = firstChildElement(in_pElement, "fasConfig"); pGroup;
         pGroup = XML::findNextElement(pGroup, "fasConfig")) {
        IsdnCommonConfig* pRead = fasReader.read(io_hCallControl, pGroup, io_config);
        if (!pRead) return nullptr;
        IsdnFasConfig* pFas = dynamic_cast<IsdnFasConfig*>(pRead);
        if (!pFas) {
            delete pRead;
            TELVARO_PSTN_CHECK_FAILED(*isdnLogger(), "pNewFasConfig");
            return nullptr;
        }
        if (!pIsdn->addFasConfig(pFas)) {
            TELVARO_LOG_ERROR(*isdnLogger(), "failed to add FAS group to ISDN config");
            return nullptr;
        }
    }
    return pIsdn.release();
}

// No XML is produced; the result is whatever TELVARO_PSTN_NOT_IMPLEMENTED yields after logging.
bool IsdnConfigXmlSerializer::write(xmlNode*, const IsdnConfig&) {
    return TELVARO_PSTN_NOT_IMPLEMENTED(*isdnLogger(), "IsdnConfigXmlSerializer::write");
}

// --- common settings -----------------------------------------------------------------

IsdnCommonConfigXmlSerializer::~IsdnCommonConfigXmlSerializer() {}

namespace {
// Reads one enumerated attribute through a word table. When the attribute is absent, *in_pDefault
// is taken if given; otherwise it is logged as missing and false is returned. Present text must be
// a word of the table or it is logged as invalid. E is bool for the yes/no table.
template <class E, std::size_t N>
bool readCommonWord(xmlNode* in_pElement, const char* in_szAttribute, const XmlWords::Word<E> (&in_table)[N],
                    const E* in_pDefault, E& out_eValue) {
    XmlString text = getAttribute(in_pElement, in_szAttribute);
    if (text.isNull()) {
        if (in_pDefault) {
            out_eValue = *in_pDefault;
            return true;
        }
        TELVARO_PSTN_XML_MISSING(*commonLogger(), in_pElement, in_szAttribute, s_szIsdnKind);
        return false;
    }
    if (!XmlWords::valueOf(in_table, text.get(), out_eValue)) {
        TELVARO_PSTN_XML_INVALID(*commonLogger(), in_pElement, in_szAttribute, text.get(), s_szIsdnKind, "");
        return false;
    }
    return true;
}
} // namespace

// Makes the concrete group through newIsdnCommonConfig, then fills the ID and the shared settings.
// The first missing or bad value logs and returns nullptr, and the unique_ptr frees the partial
// group.
IsdnCommonConfig* IsdnCommonConfigXmlSerializer::read(TSHandle<CallControlConfig>&, xmlNode* in_pElement,
                                                      XmlConfig&) {
    TELVARO_TRACE_SCOPE(*commonLogger(), "IsdnCommonConfigXmlSerializer::read");
    // A null object from newIsdnCommonConfig is reported as a failed check rather than
    // dereferenced.
    std::unique_ptr<IsdnCommonConfig> pGroup(newIsdnCommonConfig());
    if (!pGroup) {
        TELVARO_PSTN_CHECK_FAILED(*commonLogger(), "!pIsdnCommonConfig.isNull()");
        return nullptr;
    }
    // ID is required and must pass readUnsigned32; it is the key the group is later stored under.
    XmlString id = getAttribute(in_pElement, "ID");
    if (id.isNull()) {
        TELVARO_PSTN_XML_MISSING(*commonLogger(), in_pElement, "ID", s_szIsdnKind);
        return nullptr;
    }
    std::uint32_t uiID = 0;
    if (!readUnsigned32(id.get(), uiID)) {
        TELVARO_PSTN_XML_INVALID(*commonLogger(), in_pElement, "ID", id.get(), s_szIsdnKind, s_szDecimalHint);
        return nullptr;
    }
    pGroup->setID(uiID);
    typedef IsdnCommonConfig C;
    // The locals gather the values so that nothing is set on the group until all five words have
    // been read.
    C::Termination eTermination{};
    C::SwitchVariant eVariant{};
    C::BChannelNegotiation eNegotiation{};
    bool bRestart = true;
    C::InbandProgressTonesGeneration eGeneration{};
    const bool bDefaultRestart = true;
    const C::InbandProgressTonesGeneration eDefaultGeneration = C::eAS_NEEDED;
    // The || chain stops at the first failure, so later attributes are not examined. termination,
    // switchVariant and BChannelNegotiation pass a typed null default and are therefore required.
    // Missing initiateRestartProcedure gives true, and missing inbandProgressTonesGeneration gives
    // eAS_NEEDED.
    if (!readCommonWord(in_pElement, "termination", XmlWords::s_termination, static_cast<const C::Termination*>(nullptr),
                        eTermination) ||
        !readCommonWord(in_pElement, "switchVariant", XmlWords::s_switchVariant,
                        static_cast<const C::SwitchVariant*>(nullptr), eVariant) ||
        !readCommonWord(in_pElement, "BChannelNegotiation", XmlWords::s_bChannelNegotiation,
                        static_cast<const C::BChannelNegotiation*>(nullptr), eNegotiation) ||
        !readCommonWord(in_pElement, "initiateRestartProcedure", XmlWords::s_yesNo, &bDefaultRestart, bRestart) ||
        !readCommonWord(in_pElement, "inbandProgressTonesGeneration", XmlWords::s_inbandProgressTonesGeneration,
                        &eDefaultGeneration, eGeneration))
        return nullptr;
    pGroup->setTermination(eTermination);
    pGroup->setSwitchVariant(eVariant);
    pGroup->setBChannelNegotiation(eNegotiation);
    pGroup->setInitiateRestartProcedure(bRestart);
    pGroup->setInbandProgressTonesGeneration(eGeneration);

    XmlString indicator = getAttribute(in_pElement, "inbandProgressTonesIndicator");
    // inbandProgressTonesIndicator is optional and defaults to ePROGRESS. A present but unknown
    // word fails the whole read instead of falling back.
    C::InbandProgressTonesIndicator eIndicator = C::ePROGRESS;
    if (indicator.isNull()) {
        TELVARO_LOG_DEBUG(*commonLogger(), "m_eInbandProgressTonesIndicator = PROGRESS (DEFAULT)");
    } else if (XmlWords::valueOf(XmlWords::s_inbandProgressTonesIndicator, indicator.get(), eIndicator)) {
        TELVARO_LOG_DEBUG(*commonLogger(), "m_eInbandProgressTonesIndicator = " << indicator.get());
    } else {
        TELVARO_LOG_DEBUG(*commonLogger(), "m_eInbandProgressTonesIndicator = ERROR!");
        TELVARO_PSTN_XML_INVALID(*commonLogger(), in_pElement, "inbandProgressTonesIndicator", indicator.get(),
                                 s_szIsdnKind, "");
        return nullptr;
    }
    pGroup->setInbandProgressTonesIndicator(eIndicator);

    // Both settings are reset here and only overwritten together below. An absent or disabled
    // callerNameLocation therefore leaves the delay at 0 and never reads waitFacilityDelayMs.
    pGroup->setCallerNameLocation(C::eDISABLED);
    pGroup->setWaitFacilityDelayMs(0);
    XmlString location = getAttribute(in_pElement, "callerNameLocation");
    C::CallerNameLocation eLocation = C::eDISABLED;
    // An absent attribute keeps eDISABLED; only a present word missing from the table is an error.
    if (!location.isNull() && !XmlWords::valueOf(XmlWords::s_callerNameLocation, location.get(), eLocation)) {
        TELVARO_PSTN_XML_INVALID(*commonLogger(), in_pElement, "callerNameLocation", location.get(), s_szIsdnKind, "");
        return nullptr;
    }
    // Any location other than eDISABLED makes waitFacilityDelayMs mandatory.
    if (eLocation != C::eDISABLED) {
        XmlString delay = getAttribute(in_pElement, "waitFacilityDelayMs");
        if (delay.isNull()) {
            TELVARO_PSTN_XML_MISSING(*commonLogger(), in_pElement, "waitFacilityDelayMs", s_szIsdnKind);
            return nullptr;
        }
        // The model keeps the delay signed: a value beyond its range is
        // refused rather than turned negative.
        std::uint32_t uiDelay = 0;
        // For example, 2147483647 is stored as is, while 2147483648 is refused along with any text
        // readUnsigned32 rejects.
        if (!readUnsigned32(delay.get(), uiDelay) ||
            uiDelay > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())) {
            TELVARO_PSTN_XML_INVALID(*commonLogger(), in_pElement, "waitFacilityDelayMs", delay.get(), s_szIsdnKind,
                                     "The value must be an integer number.");
            return nullptr;
        }
        // Location and delay are stored only once both are valid, so a failed delay never leaves
        // an enabled location behind.
        pGroup->setCallerNameLocation(eLocation);
        pGroup->setWaitFacilityDelayMs(static_cast<std::int32_t>(uiDelay));
    }
    return pGroup.release();
}

bool IsdnCommonConfigXmlSerializer::write(xmlNode*, const IsdnCommonConfig&) {
    return TELVARO_PSTN_NOT_IMPLEMENTED(*commonLogger(), "IsdnCommonConfigXmlSerializer::write");
}

// --- FAS -----------------------------------------------------------------------------

IsdnCommonConfig* IsdnFasConfigXmlSerializer::read(TSHandle<CallControlConfig>& io_hCallControl, xmlNode* in_pElement,
                                                   XmlConfig& io_config) {
    // The common part is read first. It makes its object through this class's newIsdnCommonConfig,
    // and the cast below checks that it is an IsdnFasConfig.
    IsdnCommonConfig* pCommon = IsdnCommonConfigXmlSerializer::read(io_hCallControl, in_pElement, io_config);
    if (!pCommon) {
        TELVARO_PSTN_CHECK_FAILED(*fasLogger(), "!pCommonConfig.isNull()");
        return nullptr;
    }
    // From here on, pOwned frees the group on every early return; pFas is only a second view of
    // the same object.
    std::unique_ptr<IsdnCommonConfig> pOwned(pCommon);
    IsdnFasConfig* pFas = dynamic_cast<IsdnFasConfig*>(pCommon);
    if (!pFas) {
        TELVARO_PSTN_CHECK_FAILED(*fasLogger(), "!pFasConfig.isNull()");
        return nullptr;
    }
    // applyTo is required, and only its first occurrence is read.
    xmlNode* pApplyTo = firstChildElement(in_pElement, "applyTo");
    if (!pApplyTo) {
        TELVARO_PSTN_XML_MISSING(*fasLogger(), in_pElement, "applyTo", s_szFasKind2);
        return nullptr;
    }
    InterfaceRefXmlSerializer refReader;
    // Every element child of applyTo is read as an interface reference, whatever its name, and the
    // first one that fails ends the FAS group. An empty applyTo yields a group with no interfaces.
    for (xmlNode* pRef = firstChildElement(pApplyTo); pRef; pRef = XML::findNextElement(pRef))
        if (!refReader.read(io_hCallControl, LimitedObjPtr<IsdnFasConfig>(pFas), pRef, io_config)) return nullptr;
    return pOwned.release();
}

bool IsdnFasConfigXmlSerializer::write(xmlNode*, const IsdnCommonConfig&) {
    return TELVARO_PSTN_NOT_IMPLEMENTED(*fasLogger(), "IsdnFasConfigXmlSerializer::write");
}

IsdnCommonConfig* IsdnFasConfigXmlSerializer::newIsdnCommonConfig() { return new IsdnFasConfig(); }

IsdnFasConfigXmlSerializer::InterfaceRefXmlSerializer::~InterfaceRefXmlSerializer() {}

// Adds the referenced interfaces to the FAS group, then creates, for each range child, one
// B-channel range per target interface in the named channel group.
bool IsdnFasConfigXmlSerializer::InterfaceRefXmlSerializer::read(TSHandle<CallControlConfig>& io_hCallControl,
                                                                 LimitedObjPtr<IsdnFasConfig> in_pFasConfig,
                                                                 xmlNode* in_pElement, XmlConfig& io_config) {
    // The reference reader needs the group both to record interfaces and to link each range to it.
    if (in_pFasConfig.isNull()) return TELVARO_PSTN_CHECK_FAILED(*fasLogger(), "!in_pFasConfig.isNull()");
    IsdnFasConfig& fas = *in_pFasConfig;
    const TSHandle<DigitalBoardConfig> hBoard = readBoard(*fasLogger(), in_pElement, io_config, s_szFasShortKind);
    if (hBoard.isNull()) return false;
    DigitalBoardConfig::DigitalInterfaceConfigVector vecTargets;
    // With interfaceID, the reference targets that one interface. Without it, every digital
    // interface of the board is targeted. vecTargets ends up holding one interface or all of them.
    XmlString interfaceId = getAttribute(in_pElement, "interfaceID");
    if (!interfaceId.isNull()) {
        const TSHandle<DigitalInterfaceConfig> hInterface = readInterface(*fasLogger(), in_pElement, interfaceId, *hBoard);
        if (hInterface.isNull()) return false;
        if (!fas.addApplyToDigitalInterface(hInterface)) {
            TELVARO_LOG_ERROR(*fasLogger(), "failed to add Digital interface " << hInterface->getUniqueId(false)
                                                                               << "to FAS config " << fas.getID());
            return false;
        }
        // The single interface is also kept in vecTargets so the range loop below serves both
        // cases alike.
        vecTargets.push_back(hInterface);
    } else {
        if (!hBoard->getDigitalInterfacesConfig(vecTargets)) {
            TELVARO_LOG_ERROR(*fasLogger(), "failed to retrieve digital interfaces of board ID=" << hBoard->getID());
            return false;
        }
        // All board interfaces are added in one call, and its refusal ends the reference.
        if (!fas.addApplyToDigitalInterfaceVector(vecTargets)) {
            TELVARO_LOG_ERROR(*fasLogger(), "failed to add Digital interfaces from board ID= "
                                                << hBoard->getID() << " to FAS config " << fas.getID());
            return false;
        }
    }
    // Every element child of the reference is read as a B-channel range, whatever its name, and at
    // least one is required.
    xmlNode* pRange = firstChildElement(in_pElement);
    if (!pRange) {
        TELVARO_PSTN_XML_MISSING(*fasLogger(), in_pElement, "BChannelRange", s_szFasKind2);
        return false;
    }
    for (; pRange; pRange = XML::findNextElement(pRange)) {
        XmlString groupId = getAttribute(pRange, "channelGroupID");
        if (groupId.isNull()) {
            TELVARO_PSTN_XML_MISSING(*fasLogger(), pRange, "channelGroupID", s_szFasShortKind);
            return false;
        }
        // channelGroupID is used as text to find a channel group already present in
        // io_hCallControl; an unknown id ends the read.
        const TSHandle<ChannelGroupConfig> hGroup = io_hCallControl->getChannelGroupConfig(groupId.get());
        if (hGroup.isNull()) {
            TELVARO_LOG_ERROR(*fasLogger(), "Could not retrieve channel group config " << groupId.get());
            return false;
        }
        // firstChannel and lastChannel are both required unsigned numbers, each checked on its own
        // before any range is made.
        XmlString first = getAttribute(pRange, "firstChannel");
        if (first.isNull()) {
            TELVARO_PSTN_XML_MISSING(*fasLogger(), pRange, "firstChannel", s_szFasShortKind);
            return false;
        }
        std::uint32_t uiFirst = 0;
        if (!readUnsigned32(first.get(), uiFirst)) {
            TELVARO_PSTN_XML_INVALID(*fasLogger(), pRange, "firstChannel", first.get(), s_szFasKind, s_szPositiveHint);
            return false;
        }
        XmlString last = getAttribute(pRange, "lastChannel");
        if (last.isNull()) {
            TELVARO_PSTN_XML_MISSING(*fasLogger(), pRange, "lastChannel", s_szFasKind2);
            return false;
        }
        std::uint32_t uiLast = 0;
        if (!readUnsigned32(last.get(), uiLast)) {
            TELVARO_PSTN_XML_INVALID(*fasLogger(), pRange, "lastChannel", last.get(), s_szFasKind, s_szPositiveHint);
            return false;
        }
        // The range is handed on as read; the channel group refuses one whose
        // first channel is above its last, and the load fails here.
        for (const TSHandle<DigitalInterfaceConfig>& hInterface : vecTargets) {
            // A reference without interfaceID, on a board with 4 interfaces and with 2 range
            // children, adds 8 ranges. Each is linked to its own interface and to this FAS group.
            if (!addRange(*hGroup, uiFirst, uiLast, hInterface, &fas, *fasLogger())) {
                TELVARO_LOG_ERROR(*fasLogger(), "Invalid B-Channel range " << nodePath(pRange) << " for isdn fas config "
                                                                           << elementName(in_pElement)
                                                                           << " declared in file "
                                                                           << documentUrl(pRange) << " at line "
                                                                           << elementLine(pRange) << ".");
                return false;
            }
        }
    }
    return true;
}

// No XML is produced for an interface reference; the result comes from
// TELVARO_PSTN_NOT_IMPLEMENTED.
bool IsdnFasConfigXmlSerializer::InterfaceRefXmlSerializer::write(xmlNode*, const InterfaceConfig&) {
    return TELVARO_PSTN_NOT_IMPLEMENTED(*fasLogger(), "IsdnFasConfigXmlSerializer::InterfaceRefXmlSerializer::write");
}

// --- NFAS ----------------------------------------------------------------------------

IsdnCommonConfig* IsdnNFasConfigXmlSerializer::read(TSHandle<CallControlConfig>& io_hCallControl, xmlNode* in_pElement,
                                                    XmlConfig& io_config) {
    // Same pattern as the FAS reader. Here, newIsdnCommonConfig makes an IsdnNfasConfig, and a
    // failed common read returns nullptr without a further message.
    IsdnCommonConfig* pCommon = IsdnCommonConfigXmlSerializer::read(io_hCallControl, in_pElement, io_config);
    if (!pCommon) return nullptr;
    std::unique_ptr<IsdnCommonConfig> pOwned(pCommon);
    IsdnNfasConfig* pNfas = dynamic_cast<IsdnNfasConfig*>(pCommon);
    if (!pNfas) {
        TELVARO_PSTN_CHECK_FAILED(*nfasLogger(), "!pNFasConfig.isNull()");
        return nullptr;
    }
    // members is required. Each of its element children is read as one group member, whatever its
    // name.
    xmlNode* pMembers = firstChildElement(in_pElement, "members");
    if (!pMembers) {
        TELVARO_PSTN_XML_MISSING(*nfasLogger(), in_pElement, "members", "] for ISDN NFAS config  ");
        return nullptr;
    }
    IsdnNfasGroupMemberConfigXmlSerializer memberReader;
    for (xmlNode* pMember = firstChildElement(pMembers); pMember; pMember = XML::findNextElement(pMember)) {
        // The member reader receives the group itself, so the member's ranges are linked to the
        // NFAS group.
        IsdnNfasGroupMemberConfig* pRead =
            memberReader.read(io_hCallControl, LimitedObjPtr<IsdnNfasConfig>(pNfas), pMember, io_config);
        if (!pRead) return nullptr;
        // The member is wrapped in a handle for addMemberInterface. A refused member ends the
        // group read with nullptr, and pOwned frees the group.
        const TSHandle<IsdnNfasGroupMemberConfig> hMember(pRead);
        if (hMember.isNull()) {
            TELVARO_PSTN_CHECK_FAILED(*nfasLogger(), "!hGroupMember.isNull()");
            return nullptr;
        }
        if (!pNfas->addMemberInterface(hMember)) return nullptr;
    }
    return pOwned.release();
}

bool IsdnNFasConfigXmlSerializer::write(xmlNode*, const IsdnCommonConfig&) {
    return TELVARO_PSTN_NOT_IMPLEMENTED(*nfasLogger(), "IsdnNFasConfigXmlSerializer::write");
}

// NFAS reads rely on this to produce the IsdnNfasConfig that the cast in read expects.
IsdnCommonConfig* IsdnNFasConfigXmlSerializer::newIsdnCommonConfig() { return new IsdnNfasConfig(); }

IsdnNfasGroupMemberConfigXmlSerializer::~IsdnNfasGroupMemberConfigXmlSerializer() {}

// Reads the member's own attributes, then its interface reference from the same element.
// nfasInterfaceID is read as a 64-bit unsigned value, and DChannelMode must be a word of
// s_dChannelMode.
IsdnNfasGroupMemberConfig* IsdnNfasGroupMemberConfigXmlSerializer::read(TSHandle<CallControlConfig>& io_hCallControl,
                                                                        LimitedObjPtr<IsdnNfasConfig> in_pGroup,
                                                                        xmlNode* in_pElement, XmlConfig& io_config) {
    std::unique_ptr<IsdnNfasGroupMemberConfig> pMember(new IsdnNfasGroupMemberConfig());
    XmlString nfasId = getAttribute(in_pElement, "nfasInterfaceID");
    if (nfasId.isNull()) {
        TELVARO_PSTN_XML_MISSING(*memberLogger(), in_pElement, "nfasInterfaceID", s_szMemberKind);
        return nullptr;
    }
    std::uint64_t uiNfasId = 0;
    if (!readUnsigned64(nfasId.get(), uiNfasId)) {
        TELVARO_PSTN_XML_INVALID(*memberLogger(), in_pElement, "nfasInterfaceID", nfasId.get(), s_szFasKind,
                                 "The value must be apositive integer.");
        return nullptr;
    }
    pMember->setNfasInterfaceID(uiNfasId);
    XmlString mode = getAttribute(in_pElement, "DChannelMode");
    if (mode.isNull()) {
        TELVARO_PSTN_XML_MISSING(*memberLogger(), in_pElement, "DChannelMode", s_szMemberKind);
        return nullptr;
    }
    IsdnNfasGroupMemberConfig::DChannelMode eMode{};
    if (!XmlWords::valueOf(XmlWords::s_dChannelMode, mode.get(), eMode)) {
        TELVARO_PSTN_XML_INVALID(*memberLogger(), in_pElement, "DChannelMode", mode.get(), s_szFasKind, "");
        return nullptr;
    }
    pMember->setDChannelMode(eMode);
    InterfaceRefXmlSerializer refReader;
    // The mode is set before the reference is read because the reference reader consults it for
    // the D-channel check.
    if (!refReader.read(io_hCallControl, in_pGroup, LimitedObjPtr<IsdnNfasGroupMemberConfig>(pMember.get()),
                        in_pElement, io_config))
        return nullptr;
    return pMember.release();
}

bool IsdnNfasGroupMemberConfigXmlSerializer::write(xmlNode*, const IsdnCommonConfig&) {
    return TELVARO_PSTN_NOT_IMPLEMENTED(*memberLogger(), "IsdnNfasGroupMemberConfigXmlSerializer::write");
}

IsdnNfasGroupMemberConfigXmlSerializer::InterfaceRefXmlSerializer::~InterfaceRefXmlSerializer() {}

// Unlike the FAS reference, interfaceID is required here, and each range is added for that one
// interface. The range's ISDN group is the NFAS group, not the member.
bool IsdnNfasGroupMemberConfigXmlSerializer::InterfaceRefXmlSerializer::read(
    TSHandle<CallControlConfig>& io_hCallControl, LimitedObjPtr<IsdnNfasConfig> in_pGroup,
    LimitedObjPtr<IsdnNfasGroupMemberConfig> in_pMemberConfig, xmlNode* in_pElement, XmlConfig& io_config) {
    // Both the member and its group must be present, since the member takes the interface and the
    // group is linked to every range.
    if (in_pMemberConfig.isNull()) return TELVARO_PSTN_CHECK_FAILED(*memberLogger(), "!in_pMemberConfig.isNull()");
    if (in_pGroup.isNull()) return TELVARO_PSTN_CHECK_FAILED(*memberLogger(), "!in_pGroup.isNull()");
    IsdnNfasGroupMemberConfig& member = *in_pMemberConfig;
    const TSHandle<DigitalBoardConfig> hBoard = readBoard(*memberLogger(), in_pElement, io_config, s_szMemberKind);
    if (hBoard.isNull()) return false;
    XmlString interfaceId = getAttribute(in_pElement, "interfaceID");
    if (interfaceId.isNull()) {
        TELVARO_LOG_ERROR(*memberLogger(), "failed to retrieve digital interface ID= interfaceID of board ID= "
                                               << hBoard->getID());
        return false;
    }
    const TSHandle<DigitalInterfaceConfig> hInterface =
        readInterface(*memberLogger(), in_pElement, interfaceId, *hBoard);
    if (hInterface.isNull()) return false;
    // Members in primary or backup mode are checked for a D-channel on their interface. A failed
    // check is written to the log and the read goes on.
    const bool bCarriesDChannel = member.getDChannelMode() == IsdnNfasGroupMemberConfig::ePRIMARY ||
                                  member.getDChannelMode() == IsdnNfasGroupMemberConfig::eBACKUP;
    if (bCarriesDChannel && !hInterface->hasDChannel())
        TELVARO_LOG_ERROR(*memberLogger(), "failed to add Digital interface " << hInterface->getUniqueId(false)
                                                                              << " to NFAS group " << in_pGroup->getID()
                                                                              << " because this interface has no "
                                                                                 "D-Channel");
    // The interface is tied to the member before ranges are read, and a refusal ends the read.
    if (!member.setInterfaceMember(hInterface)) {
        TELVARO_LOG_ERROR(*memberLogger(), "failed to set Digital interface " << hInterface->getUniqueId(false)
                                                                              << " as NFAS interface "
                                                                              << member.getNfasInterfaceID());
        return false;
    }
    // Every element child of the member is a B-channel range, whatever its name, and at least one
    // is required.
    xmlNode* pRange = firstChildElement(in_pElement);
    if (!pRange) {
        TELVARO_PSTN_XML_MISSING(*memberLogger(), in_pElement, "BChannelRange", "] for Nfas group memeber config  ");
        return false;
    }
    for (; pRange; pRange = XML::findNextElement(pRange)) {
        XmlString groupId = getAttribute(pRange, "channelGroupID");
        if (groupId.isNull()) {
            TELVARO_PSTN_XML_MISSING(*memberLogger(), in_pElement, "channelGroupID", s_szMemberKind);
            return false;
        }
        // The channel group is found by its text id in io_hCallControl, as in the FAS reader.
        const TSHandle<ChannelGroupConfig> hGroup = io_hCallControl->getChannelGroupConfig(groupId.get());
        if (hGroup.isNull()) {
            TELVARO_LOG_ERROR(*memberLogger(), "Could not retrieve channel group config " << groupId.get());
            return false;
        }
        XmlString first = getAttribute(pRange, "firstChannel");
        if (first.isNull()) {
            TELVARO_PSTN_XML_MISSING(*memberLogger(), in_pElement, "firstChannel", s_szMemberKind);
            return false;
        }
        std::uint32_t uiFirst = 0;
        if (!readUnsigned32(first.get(), uiFirst)) {
            TELVARO_PSTN_XML_INVALID(*memberLogger(), in_pElement, "fisrtChannel", first.get(), s_szFasKind,
                                     s_szPositiveHint);
            return false;
        }
        XmlString last = getAttribute(pRange, "lastChannel");
        if (last.isNull()) {
            TELVARO_PSTN_XML_MISSING(*memberLogger(), in_pElement, "lastChannel", s_szMemberKind);
            return false;
        }
        std::uint32_t uiLast = 0;
        if (!readUnsigned32(last.get(), uiLast)) {
            TELVARO_PSTN_XML_INVALID(*memberLogger(), in_pElement, "lastChannel", last.get(), s_szFasKind,
                                     s_szPositiveHint);
            return false;
        }
        // Each range covers hInterface only and is linked to in_pGroup. A failing range ends the
        // member read.
        if (!addRange(*hGroup, uiFirst, uiLast, hInterface, in_pGroup.get(), *memberLogger())) {
            TELVARO_LOG_ERROR(*memberLogger(), "failed to add BChannel range to channel group ID= " << hGroup->getID());
            return false;
        }
    }
    return true;
}

// No XML is produced for a member reference; the result comes from TELVARO_PSTN_NOT_IMPLEMENTED.
bool IsdnNfasGroupMemberConfigXmlSerializer::InterfaceRefXmlSerializer::write(xmlNode*, const InterfaceConfig&) {
    return TELVARO_PSTN_NOT_IMPLEMENTED(*memberLogger(),
                                        "IsdnNfasGroupMemberConfigXmlSerializer::InterfaceRefXmlSerializer::write");
}

} // namespace Pstn
} // namespace Telvaro
