// The "analog" element of the call control: FXO sections (call handling,
// disconnect supervision, lines and their channel groups); FXS sections are
// not supported.
#include <telvaro/pstn/AnalogCallControlConfigXmlSerializer.h>

#include <limits>

#include <telvaro/pstn/AnalogBoardConfig.h>
#include <telvaro/pstn/AnalogCallControlConfig.h>
#include <telvaro/pstn/AnalogDisconnectDetectorConfig.h>
#include <telvaro/pstn/AnalogDisconnectSupervisionConfig.h>
#include <telvaro/pstn/AnalogFxoConfig.h>
#include <telvaro/pstn/AnalogFxsConfig.h>
#include <telvaro/pstn/AnalogInterfaceConfig.h>
#include <telvaro/pstn/BChannelRangeConfig.h>
#include <telvaro/pstn/CallControlConfig.h>
#include <telvaro/pstn/ChannelGroupConfig.h>
#include <telvaro/pstn/XmlConfig.h>

#include "XmlEnumerationTables.h"
#include "XmlReaderSupport.h"

#include <memory>

TELVARO_PSTN_READER_LOGGER(analogLogger, "voxmantle.pstn.config.AnalogCallControlConfigXmlSerializer")
TELVARO_PSTN_READER_LOGGER(analogCommonLogger, "voxmantle.pstn.config.AnalogCallControlCommonConfigXmlSerializer")
TELVARO_PSTN_READER_LOGGER(fxoLogger, "voxmantle.pstn.config.AnalogFxoConfigXmlSerializer")
TELVARO_PSTN_READER_LOGGER(fxsLogger, "voxmantle.pstn.config.AnalogFxsConfigXmlSerializer")
TELVARO_PSTN_READER_LOGGER(supervisionLogger,
                           "voxmantle.pstn.config.AnalogDisconnectSupervisionConfigXmlSerializer")

namespace Telvaro {
namespace Pstn {

using namespace XmlSupport;

namespace {
// Suffixes handed to the missing and invalid message macros: the analog one for the shared
// attributes, the FXO one for everything read below the FXO element.
const char* const s_szAnalogKind = "] for analog config  ";
const char* const s_szFxoKind = "] for fxo analog config  ";
// Default hint of FxoAttributes::number; the disconnect supervision reader passes its own text
// instead.
const char* const s_szIntegerHint = "The value must be a positive interger.";

// Attribute reading on one element with the FXO messages.  The missing
// message may name another element than the one that lacks the attribute.
struct FxoAttributes {
    // Held by reference, so an FxoAttributes must not outlive its logger; here each one lives
    // within a single read call.
    const Logger& logger;
    xmlNode* pElement;         // holds the attribute; named in the invalid message
    xmlNode* pMissingElement;  // named in the missing message

    // Missing text and an unknown word both return false, but with different messages. Absence
    // names pMissingElement, while an unknown word names pElement and gives an empty hint.
    // in_table maps each accepted word to its enum value.
    template <class E, std::size_t N>
    bool word(const char* in_szAttribute, const XmlWords::Word<E> (&in_table)[N], E& out_eValue) const {
        XmlString text = getAttribute(pElement, in_szAttribute);
        if (text.isNull()) {
            TELVARO_PSTN_XML_MISSING(logger, pMissingElement, in_szAttribute, s_szFxoKind);
            return false;
        }
        if (!XmlWords::valueOf(in_table, text.get(), out_eValue)) {
            TELVARO_PSTN_XML_INVALID(logger, pElement, in_szAttribute, text.get(), s_szFxoKind, "");
            return false;
        }
        return true;
    }

    // Same flow as word, except the text must be accepted by readUnsigned32; in_szHint is appended
    // to the invalid message.
    bool number(const char* in_szAttribute, std::uint32_t& out_uiValue, const char* in_szHint = s_szIntegerHint) const {
        XmlString text = getAttribute(pElement, in_szAttribute);
        if (text.isNull()) {
            TELVARO_PSTN_XML_MISSING(logger, pMissingElement, in_szAttribute, s_szFxoKind);
            return false;
        }
        if (!readUnsigned32(text.get(), out_uiValue)) {
            TELVARO_PSTN_XML_INVALID(logger, pElement, in_szAttribute, text.get(), s_szFxoKind, in_szHint);
            return false;
        }
        return true;
    }
};

// A required child; missing: M on the parent.
xmlNode* requiredChild(const Logger& in_logger, xmlNode* in_pParent, const char* in_szName) {
    // Only the first child with that name is returned; further children with the same name are
    // never looked at here.
    xmlNode* pChild = firstChildElement(in_pParent, in_szName);
    // The message names the parent element and puts the child's name where an attribute name would
    // go.
    if (!pChild) TELVARO_PSTN_XML_MISSING(in_logger, in_pParent, in_szName, s_szFxoKind);
    return pChild;
}
} // namespace

// --- analog --------------------------------------------------------------------------

AnalogCallControlConfigXmlSerializer::~AnalogCallControlConfigXmlSerializer() {}

// All FXO children are read first, then all FXS children, each kind in document order. The first
// failure returns nullptr, and pAnalog frees the configs already added. Success hands the filled
// config to the caller.
AnalogCallControlConfig* AnalogCallControlConfigXmlSerializer::read(TSHandle<CallControlConfig>& io_hCallControl,
                                                                    xmlNode* in_pElement, XmlConfig& io_config) {
    std::unique_ptr<AnalogCallControlConfig> pAnalog(new AnalogCallControlConfig());
    AnalogFxoConfigXmlSerializer fxoReader;
    for (xmlNode* pFxo = firstChildElement(in_pElement, "analogFxoConfig"); pFxo;
         pFxo = XML::findNextElement(pFxo, "analogFxoConfig")) {
        AnalogCallControlCommonConfig* pRead = fxoReader.read(io_hCallControl, pFxo, io_config);
        // The reader's result is typed as the shared base, so the cast checks that it really is an
        // FXO config. When it is not, or is null, pRead is deleted (a no-op on null) and reading
        // stops.
        AnalogFxoConfig* pNew = dynamic_cast<AnalogFxoConfig*>(pRead);
        if (!pNew) {
            delete pRead;
            TELVARO_PSTN_CHECK_FAILED(*analogLogger(), "pNewFXOConfig");
            return nullptr;
        }
        // On success the new config sits in pAnalog's FXO map, keyed by its ID.
        if (!pAnalog->addFXOConfig(pNew)) {
            TELVARO_LOG_ERROR(*analogLogger(), "Error while adding analog FXO config");
            return nullptr;
        }
    }
    AnalogFxsConfigXmlSerializer fxsReader;
    for (xmlNode* pFxs = firstChildElement(in_pElement, "analogFxsConfig"); pFxs;
         pFxs = XML::findNextElement(pFxs, "analogFxsConfig")) {
        AnalogCallControlCommonConfig* pRead = fxsReader.read(io_hCallControl, pFxs, io_config);
        AnalogFxsConfig* pNew = dynamic_cast<AnalogFxsConfig*>(pRead);
        if (!pNew) {
            delete pRead;
            TELVARO_PSTN_CHECK_FAILED(*analogLogger(), "pNewFXSConfig");
            return nullptr;
        }
        if (!pAnalog->addFXSConfig(pNew)) {
            TELVARO_LOG_ERROR(*analogLogger(), "Error while adding analog FXS config");
            return nullptr;
        }
    }
    return pAnalog.release();
}

bool AnalogCallControlConfigXmlSerializer::write(xmlNode*, const AnalogCallControlConfig&) {
    return TELVARO_PSTN_NOT_IMPLEMENTED(*analogLogger(), "AnalogCallControlConfigXmlSerializer::write");
}

// --- common --------------------------------------------------------------------------

AnalogCallControlCommonConfigXmlSerializer::~AnalogCallControlCommonConfigXmlSerializer() {}

// The config comes from the virtual newAnalogCallControlCommonConfig, so the FXO reader gets an
// AnalogFxoConfig that is filled here with the shared fields. Attributes are read in the order ID,
// displayName, minimumOnHookDurationMs. The first failure returns nullptr, and the unique_ptr
// frees the partial config.
AnalogCallControlCommonConfig* AnalogCallControlCommonConfigXmlSerializer::read(TSHandle<CallControlConfig>&,
                                                                                xmlNode* in_pElement, XmlConfig&) {
    TELVARO_TRACE_SCOPE(*analogCommonLogger(), "AnalogCallControlCommonConfigXmlSerializer::read");
    std::unique_ptr<AnalogCallControlCommonConfig> pConfig(newAnalogCallControlCommonConfig());
    if (!pConfig) {
        TELVARO_PSTN_CHECK_FAILED(*analogCommonLogger(), "! pCommonConfig.isNull()");
        return nullptr;
    }
    // in_bNonZero makes 0 fail with the same invalid message as unparseable text. For example,
    // minimumOnHookDurationMs="0" parses to 0 and is then rejected, while ID="0" is accepted
    // because that read passes false.
    const auto readNumber = [&](const char* in_szAttribute, bool in_bNonZero, std::uint32_t& out_uiValue) {
        XmlString text = getAttribute(in_pElement, in_szAttribute);
        if (text.isNull()) {
            TELVARO_PSTN_XML_MISSING(*analogCommonLogger(), in_pElement, in_szAttribute, s_szAnalogKind);
            return false;
        }
        if (!readUnsigned32(text.get(), out_uiValue) || (in_bNonZero && out_uiValue == 0)) {
            TELVARO_PSTN_XML_INVALID(*analogCommonLogger(), in_pElement, in_szAttribute, text.get(), s_szAnalogKind,
                                     s_szDecimalHint);
            return false;
        }
        return true;
    };
    // One variable serves both numeric reads, since each value is stored before the next read.
    std::uint32_t uiValue = 0;
    if (!readNumber("ID", false, uiValue)) return nullptr;
    pConfig->setID(uiValue);
    // Only absence is checked; an empty display name is accepted.
    XmlString name = getAttribute(in_pElement, "displayName");
    if (name.isNull()) {
        TELVARO_PSTN_XML_MISSING(*analogCommonLogger(), in_pElement, "displayName", s_szAnalogKind);
        return nullptr;
    }
    pConfig->setDisplayName(name.get());
    if (!readNumber("minimumOnHookDurationMs", true, uiValue)) return nullptr;
    pConfig->setMinimumOnHookDurationMs(uiValue);
    return pConfig.release();
}

bool AnalogCallControlCommonConfigXmlSerializer::write(xmlNode*, const AnalogCallControlCommonConfig&) {
    return TELVARO_PSTN_NOT_IMPLEMENTED(*analogCommonLogger(), "AnalogCallControlCommonConfigXmlSerializer::write");
}

// --- FXS -----------------------------------------------------------------------------

AnalogCallControlCommonConfig* AnalogFxsConfigXmlSerializer::read(TSHandle<CallControlConfig>&, xmlNode*, XmlConfig&) {
    TELVARO_PSTN_NOT_IMPLEMENTED(*fxsLogger(), "AnalogFxsConfigXmlSerializer::read");
    return nullptr;
}

bool AnalogFxsConfigXmlSerializer::write(xmlNode*, const AnalogCallControlCommonConfig&) {
    return TELVARO_PSTN_NOT_IMPLEMENTED(*fxsLogger(), "AnalogFxsConfigXmlSerializer::write");
}

// Factory used by the shared reader when this serializer reads an element.
AnalogCallControlCommonConfig* AnalogFxsConfigXmlSerializer::newAnalogCallControlCommonConfig() {
    return new AnalogFxsConfig();
}

// --- FXO -----------------------------------------------------------------------------

AnalogCallControlCommonConfig* AnalogFxoConfigXmlSerializer::read(TSHandle<CallControlConfig>& io_hCallControl,
                                                                  xmlNode* in_pElement, XmlConfig& io_config) {
    // The shared reader calls this serializer's newAnalogCallControlCommonConfig, so pCommon
    // should be an AnalogFxoConfig; the cast below checks this.
    AnalogCallControlCommonConfig* pCommon =
        AnalogCallControlCommonConfigXmlSerializer::read(io_hCallControl, in_pElement, io_config);
    if (!pCommon) {
        TELVARO_PSTN_CHECK_FAILED(*fxoLogger(), "!pCommonConfig.isNull()");
        return nullptr;
    }
    // pOwned owns the config from here on, so each early return below frees it.
    std::unique_ptr<AnalogCallControlCommonConfig> pOwned(pCommon);
    AnalogFxoConfig* pFxo = dynamic_cast<AnalogFxoConfig*>(pCommon);
    if (!pFxo) {
        TELVARO_PSTN_CHECK_FAILED(*fxoLogger(), "!pFxoConfig.isNull()");
        return nullptr;
    }
    const Logger& logger = *fxoLogger();
    // Short names for the two nested handling types filled below.
    typedef AnalogFxoConfig::InboundCallHandlingConfig In;
    typedef AnalogFxoConfig::OutboundCallHandlingConfig Out;

    // Inbound handling.
    std::unique_ptr<In> pIn(new In());
    // Sections are read in a fixed order: inbound, outbound, disconnect supervision, then applyTo.
    // The first error returns nullptr.
    xmlNode* pInbound = requiredChild(logger, in_pElement, "inboundCallHandling");
    if (!pInbound) return nullptr;
    xmlNode* pNotify = requiredChild(logger, pInbound, "notifyOutboundSide");
    if (!pNotify) return nullptr;
    // A missing attribute here is reported against the FXO element, while an unknown or bad value
    // names notifyOutboundSide.
    const FxoAttributes notify{logger, pNotify, in_pElement};
    In::NotifyOutboundSideCondition eNotify{};
    std::uint32_t uiValue = 0;
    if (!notify.word("condition", XmlWords::s_notifyOutboundSideCondition, eNotify)) return nullptr;
    pIn->setNotifyOutboundSideCondition(eNotify);
    // numberOfRings is read only for the after-N-rings condition. For other conditions the
    // attribute is ignored and the count stays at the constructor's 0.
    if (eNotify == In::eAFTER_N_RING) {
        if (!notify.number("numberOfRings", uiValue)) return nullptr;
        pIn->setNumberOfRings(uiValue);
    }
    // delayInMs is required for every notify condition.
    if (!notify.number("delayInMs", uiValue)) return nullptr;
    pIn->setNotifyOutboundSideDelayInMs(uiValue);
    xmlNode* pInConnect = requiredChild(logger, pInbound, "connect");
    if (!pInConnect) return nullptr;
    In::ConnectCondition eInConnect{};
    // Unlike notifyOutboundSide, both the missing and the invalid message name the connect element
    // here; the same holds for callerID below.
    if (!FxoAttributes{logger, pInConnect, pInConnect}.word("condition", XmlWords::s_inboundConnectCondition,
                                                            eInConnect))
        return nullptr;
    pIn->setConnectCondition(eInConnect);
    xmlNode* pCallerId = requiredChild(logger, pInbound, "callerID");
    if (!pCallerId) return nullptr;
    In::CallerIdType eCallerId{};
    if (!FxoAttributes{logger, pCallerId, pCallerId}.word("type", XmlWords::s_callerIdType, eCallerId)) return nullptr;
    pIn->setCallerIDType(eCallerId);
    // pIn gives up the object here, handing it to the FXO config before the outbound section is
    // read.
    pFxo->setInboundCallHandlingConfig(pIn.release());

    // Outbound handling.
    std::unique_ptr<Out> pOut(new Out());
    xmlNode* pOutbound = requiredChild(logger, in_pElement, "outboundCallHandling");
    if (!pOutbound) return nullptr;
    xmlNode* pDial = requiredChild(logger, pOutbound, "dial");
    if (!pDial) return nullptr;
    // All five dial attributes are required; bFlag and uiValue are reused for each one.
    const FxoAttributes dial{logger, pDial, pDial};
    bool bFlag = false;
    if (!dial.word("active", XmlWords::s_yesNo, bFlag)) return nullptr;
    pOut->setDialActive(bFlag);
    if (!dial.word("waitForDialTone", XmlWords::s_yesNo, bFlag)) return nullptr;
    pOut->setWaitForDialTone(bFlag);
    if (!dial.number("preDialDelayInMs", uiValue)) return nullptr;
    pOut->setPreDialDelayInMs(uiValue);
    if (!dial.number("interDigitDelayInMs", uiValue)) return nullptr;
    pOut->setInterDigitDelayInMs(uiValue);
    if (!dial.number("DTMFDigitDurationInMs", uiValue)) return nullptr;
    pOut->setDTMFDigitDurationInMs(uiValue);
    xmlNode* pSupervision = requiredChild(logger, pOutbound, "connectSupervision");
    if (!pSupervision) return nullptr;
    xmlNode* pLineSide = requiredChild(logger, pSupervision, "connectOutboundSide");
    if (!pLineSide) return nullptr;
    const FxoAttributes lineSide{logger, pLineSide, pLineSide};
    // The condition is fetched by hand instead of through lineSide.word, because an unknown word
    // must not fail before disconnectTimeoutMs has been read.
    XmlString condition = getAttribute(pLineSide, "condition");
    if (condition.isNull()) {
        TELVARO_PSTN_XML_MISSING(logger, pLineSide, "condition", s_szFxoKind);
        return nullptr;
    }
    // Starting at the after-dialing value means only a known after-dialing word skips the
    // timeouts; any other word, known or not, needs disconnectTimeoutMs. Example: condition="xyz"
    // with no timeout reports the missing timeout. With disconnectTimeoutMs="500", the 500 is
    // stored, then the unknown condition is reported and nullptr is returned.
    Out::ConnectOutBoundSideCondition eLineSide = Out::eAFTER_DIALING_DESTINATION_NUMBER;
    const bool bKnown = XmlWords::valueOf(XmlWords::s_connectOutboundSideCondition, condition.get(), eLineSide);
    if (!bKnown || eLineSide != Out::eAFTER_DIALING_DESTINATION_NUMBER) {
        // The timeout is read before the condition is checked.
        if (!lineSide.number("disconnectTimeoutMs", uiValue)) return nullptr;
        pOut->setDisconnectTimeoutMs(uiValue);
        if (!bKnown) {
            TELVARO_PSTN_XML_INVALID(logger, pLineSide, "condition", condition.get(), s_szFxoKind, "");
            return nullptr;
        }
        // Only this condition reads connectOnNoRemoteRingTimeoutMs, which matches
        // AnalogFxoConfig's getter asserting the same condition.
        if (eLineSide == Out::eON_REMOTE_RING_CADENCE_STOPPED) {
            if (!lineSide.number("connectOnNoRemoteRingTimeoutMs", uiValue)) return nullptr;
            pOut->setConnectOnNoRemoteRingTimeoutMs(uiValue);
        }
    }
    // For the after-dialing condition no timeout is set, so both keep their constructor value of
    // 0.
    pOut->setConnectOutBoundSideCondition(eLineSide);
    xmlNode* pOutConnect = requiredChild(logger, pSupervision, "connect");
    if (!pOutConnect) return nullptr;
    Out::ConnectCondition eOutConnect{};
    if (!FxoAttributes{logger, pOutConnect, pOutConnect}.word("condition", XmlWords::s_outboundConnectCondition,
                                                              eOutConnect))
        return nullptr;
    pOut->setConnectCondition(eOutConnect);
    // A missing delayInMs is reported against the FXO element, a bad one against connect.
    if (!FxoAttributes{logger, pOutConnect, in_pElement}.number("delayInMs", uiValue)) return nullptr;
    pOut->setConnectDelayInMs(uiValue);
    pFxo->setOutboundCallHandlingConfig(pOut.release());

    // Disconnect supervision.
    xmlNode* pDisconnect = requiredChild(logger, in_pElement, "disconnectSupervision");
    if (!pDisconnect) return nullptr;
    AnalogDisconnectSupervisionConfigXmlSerializer supervisionReader;
    // Each path on which this reader returns nullptr has already logged its reason.
    AnalogDisconnectSupervisionConfig* pDisconnectConfig = supervisionReader.read(pDisconnect, io_config);
    if (!pDisconnectConfig) return nullptr;
    pFxo->setDisconnectSupervisionConfig(pDisconnectConfig);

    // Lines.
    xmlNode* pApplyTo = requiredChild(logger, in_pElement, "applyTo");
    if (!pApplyTo) return nullptr;
    InterfaceRefXmlSerializer refReader;
    // Every child element of applyTo, whatever its name, is read as an interface reference. An
    // applyTo with no children leaves the config applied to no line and still succeeds.
    for (xmlNode* pRef = firstChildElement(pApplyTo); pRef; pRef = XML::findNextElement(pRef))
        if (!refReader.read(io_hCallControl, LimitedObjPtr<AnalogFxoConfig>(pFxo), pRef, io_config)) return nullptr;
    return pOwned.release();
}

bool AnalogFxoConfigXmlSerializer::write(xmlNode*, const AnalogCallControlCommonConfig&) {
    return TELVARO_PSTN_NOT_IMPLEMENTED(*fxoLogger(), "AnalogFxoConfigXmlSerializer::write");
}

// Factory used by the shared reader, giving the object type that the cast in read expects.
AnalogCallControlCommonConfig* AnalogFxoConfigXmlSerializer::newAnalogCallControlCommonConfig() {
    return new AnalogFxoConfig();
}

AnalogFxoConfigXmlSerializer::InterfaceRefXmlSerializer::~InterfaceRefXmlSerializer() {}

// Resolves one reference. boardID must name an analog board of io_config, and channelGroupID a
// channel group of the call control. If interfaceID is present it selects one line of that board;
// without it, every line of the board is taken. Each chosen line is applied to the FXO config and
// gets a channel range in the group.
bool AnalogFxoConfigXmlSerializer::InterfaceRefXmlSerializer::read(TSHandle<CallControlConfig>& io_hCallControl,
                                                                   LimitedObjPtr<AnalogFxoConfig> in_pFxoConfig,
                                                                   xmlNode* in_pElement, XmlConfig& io_config) {
    // Returns whatever the check-failed macro yields.
    if (in_pFxoConfig.isNull()) return TELVARO_PSTN_CHECK_FAILED(*fxoLogger(), "!in_pFxoConfig.isNull()");
    const Logger& logger = *fxoLogger();
    XmlString board = getAttribute(in_pElement, "boardID");
    if (board.isNull()) {
        TELVARO_PSTN_XML_MISSING(logger, in_pElement, "boardID", s_szFxoKind);
        return false;
    }
    std::uint32_t uiBoard = 0;
    if (!readUnsigned32(board.get(), uiBoard)) {
        TELVARO_PSTN_XML_INVALID(logger, in_pElement, "boardID", board.get(), s_szFxoKind, s_szDecimalHint);
        return false;
    }
    // A well-formed but unknown board ID gets the invalid message with a hint to give a valid
    // board.
    const TSHandle<AnalogBoardConfig> hBoard = io_config.getAnalogBoardConfig(uiBoard);
    if (hBoard.isNull()) {
        TELVARO_PSTN_XML_INVALID(logger, in_pElement, "boardID", board.get(), s_szFxoKind,
                                 "Make sure to provide a valid board ID");
        return false;
    }
    XmlString groupId = getAttribute(in_pElement, "channelGroupID");
    if (groupId.isNull()) {
        TELVARO_PSTN_XML_MISSING(logger, in_pElement, "channelGroupID", s_szFxoKind);
        return false;
    }
    const TSHandle<ChannelGroupConfig> hGroup = io_hCallControl->getChannelGroupConfig(groupId.get());
    // An unknown group ends this reference with false and no message from this function.
    if (hGroup.isNull()) return false;
    AnalogBoardConfig::AnalogInterfaceConfigVector vecLines;
    XmlString interfaceId = getAttribute(in_pElement, "interfaceID");
    if (!interfaceId.isNull()) {
        std::uint32_t uiInterface = 0;
        if (!readUnsigned32(interfaceId.get(), uiInterface)) {
            TELVARO_PSTN_XML_INVALID(logger, in_pElement, "interfaceID", interfaceId.get(), s_szFxoKind,
                                     s_szDecimalHint);
            return false;
        }
        const TSHandle<AnalogInterfaceConfig> hLine = hBoard->getAnalogInterfaceConfig(uiInterface);
        if (hLine.isNull()) {
            const std::string strHint =
                "Make sure to provide a valid interface ID whithin the context of boardID=" + std::to_string(uiBoard);
            TELVARO_PSTN_XML_INVALID(logger, in_pElement, "interfaceID", interfaceId.get(), s_szFxoKind,
                                     strHint.c_str());
            return false;
        }
        // The line is applied to the FXO config before it is queued for a channel range, so a
        // failed apply adds no range.
        if (!in_pFxoConfig->addApplyToAnalogInterface(hLine)) return false;
        vecLines.push_back(hLine);
    } else {
        // Whole-board case. The vector apply stops at the first failing line, leaving the lines
        // before it applied and adding no ranges at all.
        if (!hBoard->getAnalogInterfacesConfig(vecLines)) return false;
        if (!in_pFxoConfig->addApplyToAnalogInterfaceVector(vecLines)) return false;
    }
    // Each line gets one range covering channel 1 only, tied to both the line and the FXO config.
    // A failed add ends the loop with the ranges of earlier lines already in the group.
    for (const TSHandle<AnalogInterfaceConfig>& hLine : vecLines) {
        std::unique_ptr<BChannelRangeConfig> pRange(new BChannelRangeConfig());
        pRange->setFirstChannel(1);
        pRange->setLastChannel(1);
        pRange->setInterfaceConfig(LimitedObjPtr<InterfaceConfig>(hLine.get()));
        pRange->setFxoConfig(in_pFxoConfig);
        // pRange gives up the range before the call, so the group receives it.
        if (!hGroup->addBChannelRangeConfig(pRange.release())) {
            TELVARO_LOG_ERROR(logger, "failed to add BChannel range to channel group ID= " << hGroup->getID());
            return false;
        }
    }
    return true;
}

bool AnalogFxoConfigXmlSerializer::InterfaceRefXmlSerializer::write(xmlNode*, const InterfaceConfig&) {
    return TELVARO_PSTN_NOT_IMPLEMENTED(*fxoLogger(), "AnalogFxoConfigXmlSerializer::InterfaceRefXmlSerializer::write");
}

// --- disconnect supervision ----------------------------------------------------------

AnalogDisconnectSupervisionConfigXmlSerializer::~AnalogDisconnectSupervisionConfigXmlSerializer() {}

// The disconnectDetectors child is required. Within it, an optional ringCadenceDetector and any
// number of detector elements are read.
AnalogDisconnectSupervisionConfig* AnalogDisconnectSupervisionConfigXmlSerializer::read(xmlNode* in_pElement,
                                                                                        XmlConfig&) {
    const Logger& logger = *supervisionLogger();
    std::unique_ptr<AnalogDisconnectSupervisionConfig> pSupervision(new AnalogDisconnectSupervisionConfig());
    xmlNode* pDetectors = requiredChild(logger, in_pElement, "disconnectDetectors");
    if (!pDetectors) return nullptr;
    // These defaults hold when ringCadenceDetector is absent or inactive; the delay replaces the
    // constructor's 0 with all ones.
    pSupervision->setRingCadenceDetectorActive(false);
    pSupervision->setRingCadenceOffDelayMs(static_cast<std::uint32_t>(-1));
    // Only the first ringCadenceDetector counts. With active="no", ringCadenceOffDelayMs is not
    // read at all.
    if (xmlNode* pRing = firstChildElement(pDetectors, "ringCadenceDetector")) {
        const FxoAttributes ring{logger, pRing, pRing};
        bool bActive = false;
        if (!ring.word("active", XmlWords::s_yesNo, bActive)) return nullptr;
        if (bActive) {
            std::uint32_t uiDelay = 0;
            if (!ring.number("ringCadenceOffDelayMs", uiDelay, "The value must be a positive integer.")) return nullptr;
            // The off delay is a signed 32-bit count of milliseconds (all ones
            // stands for "not active"): a larger value would turn negative.
            if (uiDelay > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())) {
                // number() does not return the text, so it is fetched again for the message. For
                // example, "3000000000" fits in 32 unsigned bits but exceeds 2147483647 and lands
                // here.
                XmlString text = getAttribute(pRing, "ringCadenceOffDelayMs");
                TELVARO_PSTN_XML_INVALID(logger, pRing, "ringCadenceOffDelayMs", text.get(), s_szFxoKind,
                                         "The value must be a positive integer.");
                return nullptr;
            }
            // Both values are set together, only after the delay has passed both checks.
            pSupervision->setRingCadenceDetectorActive(true);
            pSupervision->setRingCadenceOffDelayMs(uiDelay);
        }
    }
    // Zero detector elements are allowed; the result then carries only the ring cadence settings.
    for (xmlNode* pDetector = firstChildElement(pDetectors, "detector"); pDetector;
         pDetector = XML::findNextElement(pDetector, "detector")) {
        std::unique_ptr<AnalogDisconnectDetectorConfig> pConfig(new AnalogDisconnectDetectorConfig());
        XmlString name = getAttribute(pDetector, "name");
        // Only absence is checked; the name also becomes the detector's key in the supervision's
        // map.
        if (name.isNull()) {
            TELVARO_PSTN_XML_MISSING(logger, pDetector, "name", s_szFxoKind);
            return nullptr;
        }
        pConfig->setName(name.get());
        XmlString sequence = getAttribute(pDetector, "sequence");
        if (sequence.isNull()) {
            TELVARO_PSTN_XML_MISSING(logger, pDetector, "sequence", s_szFxoKind);
            return nullptr;
        }
        // parseSequence defines the accepted forms; pConfig frees the detector when parsing fails.
        if (!pConfig->parseSequence(sequence.get())) {
            TELVARO_LOG_ERROR(logger, "Could not parse detector sequence for disconnect detector " << name.get());
            return nullptr;
        }
        // A name already taken is dropped by the model; reading goes on.
        pSupervision->addDisconnectDetector(pConfig.release());
    }
    return pSupervision.release();
}

bool AnalogDisconnectSupervisionConfigXmlSerializer::write(xmlNode*, const AnalogDisconnectSupervisionConfig&) {
    return TELVARO_PSTN_NOT_IMPLEMENTED(*supervisionLogger(), "AnalogDisconnectSupervisionConfigXmlSerializer::write");
}

} // namespace Pstn
} // namespace Telvaro
