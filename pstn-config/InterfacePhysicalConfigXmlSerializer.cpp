// The elements of the "physicalInterfaceConfigs" section: digital (T1/E1)
// and analog physical configurations, applied to the interfaces they name.
#include <telvaro/pstn/InterfacePhysicalConfigXmlSerializer.h>

#include <telvaro/pstn/AudioConfig.h>
#include <telvaro/pstn/AudioConfigXmlSerializer.h>
#include <telvaro/pstn/DChannelConfig.h>
#include <telvaro/pstn/DChannelConfigXmlSerializer.h>
#include <telvaro/pstn/KorvaniAnalogInterfacePhysicalConfig.h>
#include <telvaro/pstn/KorvaniDigitalInterfacePhysicalConfig.h>
#include <telvaro/pstn/XmlConfig.h>

#include "XmlEnumerationTables.h"
#include "XmlReaderSupport.h"

#include <memory>
#include <sstream>

// Reads physical interface configurations and attaches each one to the interfaces it names. The
// base read creates the object through the virtual newInterfacePhysicalConfig. It then reads ID,
// displayName and the required audio child, using the reader that newAudioConfigXmlSerializer
// supplies. The digital and analog reads cast that result, read their line settings and walk the
// applyTo references, resolving boards and interfaces through io_config, so those boards and
// interfaces must already be in io_config. The Korvani readers add only a type check, and their
// factories decide the concrete types. Every failure returns a null handle.
TELVARO_PSTN_READER_LOGGER(physicalLogger, "voxmantle.pstn.config.InterfacePhysicalConfigXmlSerializer")
TELVARO_PSTN_READER_LOGGER(digitalPhysicalLogger, "voxmantle.pstn.config.DigitalInterfacePhysicalConfigXmlSerializer")
TELVARO_PSTN_READER_LOGGER(korvaniDigitalPhysicalLogger,
                           "voxmantle.pstn.config.KorvaniDigitalInterfacePhysicalConfigXmlSerializer")
TELVARO_PSTN_READER_LOGGER(analogPhysicalLogger, "voxmantle.pstn.config.AnalogInterfacePhysicalConfigXmlSerializer")
TELVARO_PSTN_READER_LOGGER(korvaniAnalogPhysicalLogger,
                           "voxmantle.pstn.config.KorvaniAnalogInterfacePhysicalConfigXmlSerializer")

namespace Telvaro {
namespace Pstn {

using namespace XmlSupport;

namespace {
// Kind texts for this file's reports. s_szPhysicalKind2 goes to the missing reports of line
// settings and boardID, and s_szPhysicalKind to most of the others.
const char* const s_szPhysicalKind = "] for interface physical config ";
const char* const s_szPhysicalKind2 = "] for interface physical config  ";

// The accepted words of a table, for the assertion raised on another word.
template <class E, std::size_t N>
std::string acceptedWords(const char* in_szAttribute, const XmlWords::Word<E> (&in_table)[N]) {
    // Example: attribute clocking with a two-entry table whose texts are X and Y gives "clocking
    // is one of X, Y".
    std::string strText = std::string(in_szAttribute) + " is one of";
    for (std::size_t i = 0; i < N; ++i) strText += std::string(i == 0 ? " " : ", ") + in_table[i].szText;
    return strText;
}

// A line setting: required (missing: M on the line element) or optional
// with its default; a word outside the table raises an assertion.
// out_eValue is set exactly when the result is true.
template <class E, std::size_t N>
bool readLineSetting(xmlNode* in_pLine, const char* in_szAttribute, const XmlWords::Word<E> (&in_table)[N],
                     const E* in_pDefault, E& out_eValue) {
    // An absent attribute takes *in_pDefault when a default is given. Without a default it
    // produces a missing-attribute report and false. Reports go to the digital logger, since only
    // the digital reader calls this.
    XmlString text = getAttribute(in_pLine, in_szAttribute);
    if (text.isNull()) {
        if (in_pDefault) {
            out_eValue = *in_pDefault;
            return true;
        }
        TELVARO_PSTN_XML_MISSING(*digitalPhysicalLogger(), in_pLine, in_szAttribute, s_szPhysicalKind2);
        return false;
    }
    // A word not in the table is an assertion failure listing the accepted words, not an
    // invalid-attribute report.
    if (!XmlWords::valueOf(in_table, text.get(), out_eValue)) {
        const std::string strAssert = acceptedWords(in_szAttribute, in_table);
        TELVARO_PSTN_CHECK_FAILED(*digitalPhysicalLogger(), strAssert.c_str());
        return false;
    }
    return true;
}

// "boardID" and "interfaceID" of a reference; the board looked up through
// in_lookUpBoard, the interfaces appended to out_vec.
template <class Interface, class LookUpBoard>
bool readInterfaceRef(const Logger& in_logger, std::vector<TSHandle<Interface>>& out_vec, xmlNode* in_pElement,
                      LookUpBoard&& in_lookUpBoard, const char* in_szListFailure) {
    // Precondition: out_vec starts empty, so afterwards it holds exactly the interfaces of this
    // reference. A non-empty vector is treated as a failed check.
    if (!out_vec.empty()) return TELVARO_PSTN_CHECK_FAILED(in_logger, "out_vecInterfaceConfig.empty()");
    XmlString board = getAttribute(in_pElement, "boardID");
    if (board.isNull()) {
        TELVARO_PSTN_XML_MISSING(in_logger, in_pElement, "boardID", s_szPhysicalKind2);
        return false;
    }
    std::uint32_t uiBoard = 0;
    if (!readUnsigned32(board.get(), uiBoard)) {
        TELVARO_PSTN_XML_INVALID(in_logger, in_pElement, "boardID", board.get(), s_szPhysicalKind, s_szDecimalHint);
        return false;
    }
    // The functor wraps the board lookup in io_config. A null wrapper means the lookup found no
    // board of that kind with this ID.
    auto hBoard = in_lookUpBoard(uiBoard);
    if (hBoard.isNull()) {
        TELVARO_PSTN_XML_INVALID(in_logger, in_pElement, "boardID", board.get(), s_szPhysicalKind,
                                 "Make sure to provide a valid board ID");
        return false;
    }
    // With interfaceID, the reference names one interface, which must exist on that board.
    XmlString interfaceId = getAttribute(in_pElement, "interfaceID");
    if (!interfaceId.isNull()) {
        std::uint32_t uiInterface = 0;
        if (!readUnsigned32(interfaceId.get(), uiInterface)) {
            TELVARO_PSTN_XML_INVALID(in_logger, in_pElement, "interfaceID", interfaceId.get(), s_szPhysicalKind,
                                     s_szDecimalHint);
            return false;
        }
        TSHandle<Interface> hInterface = hBoard->lookUpInterface(uiInterface);
        if (hInterface.isNull()) {
            // Example: boardID="2" with an unknown interfaceID gives a hint ending in boardID=2.
            const std::string strHint =
                "Make sure to provide a valid interface ID whithin the context of boardID=" + std::to_string(uiBoard);
            TELVARO_PSTN_XML_INVALID(in_logger, in_pElement, "interfaceID", interfaceId.get(), s_szPhysicalKind,
                                     strHint.c_str());
            return false;
        }
        out_vec.push_back(hInterface);
        return true;
    }
    // Without interfaceID, the reference covers every interface of the board. Example: boardID="2"
    // alone appends all interfaces of this kind on board 2.
    if (!hBoard->listInterfaces(out_vec)) {
        // The board ID is appended to the caller's text, giving for example "failed to retrieve
        // digital interfaces of board ID=2".
        TELVARO_LOG_ERROR(in_logger, in_szListFailure << uiBoard);
        return false;
    }
    return true;
}

// Uniform access to the two board kinds for readInterfaceRef.
struct DigitalBoardAccess {
    // Wraps a digital board handle so readInterfaceRef can treat both board kinds alike. The
    // members forward to the board's digital interface getters.
    TSHandle<DigitalBoardConfig> hBoard;
    bool isNull() const { return hBoard.isNull(); }
    // Returns the wrapper itself, so hBoard->lookUpInterface in readInterfaceRef calls the member
    // below rather than the board's own methods.
    const DigitalBoardAccess* operator->() const { return this; }
    TSHandle<DigitalInterfaceConfig> lookUpInterface(std::uint32_t in_ui) const {
        return hBoard->getDigitalInterfaceConfig(in_ui);
    }
    bool listInterfaces(std::vector<TSHandle<DigitalInterfaceConfig>>& out_vec) const {
        return hBoard->getDigitalInterfacesConfig(out_vec);
    }
};
// Analog counterpart of DigitalBoardAccess, forwarding to the board's analog interface getters.
struct AnalogBoardAccess {
    TSHandle<AnalogBoardConfig> hBoard;
    bool isNull() const { return hBoard.isNull(); }
    const AnalogBoardAccess* operator->() const { return this; }
    TSHandle<AnalogInterfaceConfig> lookUpInterface(std::uint32_t in_ui) const {
        return hBoard->getAnalogInterfaceConfig(in_ui);
    }
    bool listInterfaces(std::vector<TSHandle<AnalogInterfaceConfig>>& out_vec) const {
        return hBoard->getAnalogInterfacesConfig(out_vec);
    }
};

// Gives the configuration to every interface of every reference of
// "applyTo"; an interface that has one already fails the whole read.
template <class RefReader, class Interface, class Physical, class Attach>
bool applyToInterfaces(const Logger& in_logger, xmlNode* in_pApplyTo, XmlConfig& io_config,
                       const TSHandle<Physical>& in_hPhysical, Attach&& in_attach) {
    // One reference reader serves every reference under applyTo.
    RefReader refReader;
    // Each child element of applyTo is one reference. The first reference that fails stops the
    // read.
    for (xmlNode* pRef = firstChildElement(in_pApplyTo); pRef; pRef = XML::findNextElement(pRef)) {
        // A fresh vector for each reference meets readInterfaceRef's empty-vector precondition.
        std::vector<TSHandle<Interface>> vecInterfaces;
        if (!refReader.read(vecInterfaces, pRef, io_config)) return false;
        for (const TSHandle<Interface>& hInterface : vecInterfaces) {
            // An interface that already holds a physical configuration fails the whole read.
            // Interfaces attached before that point keep their attachment, since nothing here
            // undoes it.
            if (!hInterface->getPhysicalConfig().isNull()) {
                // The board may be null, in which case the message shows boardID=0.
                const BoardConfig* pBoard = hInterface->getBoardConfig().get();
                TELVARO_LOG_ERROR(in_logger, "Interface boardID=" << (pBoard ? pBoard->getID() : 0) << " interfaceID="
                                                                  << hInterface->getID()
                                                                  << " already as a physical configuration. Make sure "
                                                                     "to apply only one physical configuration per "
                                                                     "interface.");
                return false;
            }
            // in_attach decides what attaching means. The analog version also records the
            // interface in the configuration.
            if (!in_attach(hInterface, in_hPhysical)) return false;
        }
    }
    return true;
}
} // namespace

// --- Base step ------------------------------------------------------------------

InterfacePhysicalConfigXmlSerializer::~InterfacePhysicalConfigXmlSerializer() {}

// Base step shared by all physical readers. It builds the object, reads ID, displayName and the
// audio child, and returns null at the first problem.
TSHandle<InterfacePhysicalConfig> InterfacePhysicalConfigXmlSerializer::read(xmlNode* in_pElement,
                                                                             XmlConfig& io_config) {
    // newInterfacePhysicalConfig is virtual. The Korvani readers override it to build their
    // concrete types.
    TSHandle<InterfacePhysicalConfig> hConfig(newInterfacePhysicalConfig());
    if (hConfig.isNull()) {
        TELVARO_PSTN_CHECK_FAILED(*physicalLogger(), "!hInterfacePhysicalConfig.isNull()");
        return TSHandle<InterfacePhysicalConfig>();
    }
    // ID is required and must be an unsigned 32-bit decimal.
    XmlString id = getAttribute(in_pElement, "ID");
    if (id.isNull()) {
        TELVARO_PSTN_XML_MISSING(*physicalLogger(), in_pElement, "ID", " for interface physical config ");
        return TSHandle<InterfacePhysicalConfig>();
    }
    std::uint32_t uiID = 0;
    if (!readUnsigned32(id.get(), uiID)) {
        TELVARO_PSTN_XML_INVALID(*physicalLogger(), in_pElement, "ID", id.get(), s_szPhysicalKind, s_szDecimalHint);
        return TSHandle<InterfacePhysicalConfig>();
    }
    hConfig->setID(uiID);
    XmlString name = getAttribute(in_pElement, "displayName");
    if (name.isNull()) {
        TELVARO_PSTN_XML_MISSING(*physicalLogger(), in_pElement, "displayName", " for interface physical config ");
        return TSHandle<InterfacePhysicalConfig>();
    }
    hConfig->setDisplayName(name.get());
    // The audio child is required. Its absence is reported as a missing element together with the
    // element path.
    xmlNode* pAudio = firstChildElement(in_pElement, "audio");
    if (!pAudio) {
        TELVARO_LOG_ERROR(*physicalLogger(), "Missing element " << nodePath(in_pElement) << "/audio"
                                                                << " for interface physial config "
                                                                << elementName(in_pElement) << declaredAt(in_pElement)
                                                                << ". ");
        return TSHandle<InterfacePhysicalConfig>();
    }
    // The audio reader also comes from a virtual factory, and the unique_ptr frees it when this
    // read returns.
    std::unique_ptr<AudioConfigXmlSerializer> pAudioReader(newAudioConfigXmlSerializer());
    if (!pAudioReader) {
        TELVARO_PSTN_CHECK_FAILED(*physicalLogger(), "!pAudioConfigXmlSerializer.isNull()");
        return TSHandle<InterfacePhysicalConfig>();
    }
    // The audio configuration comes back as a raw pointer. setAudioConfig stores it as a model
    // child of this configuration.
    AudioConfig* pAudioConfig = pAudioReader->read(pAudio, io_config);
    if (!pAudioConfig) {
        TELVARO_LOG_ERROR(*physicalLogger(), "failed to read audio configuration");
        return TSHandle<InterfacePhysicalConfig>();
    }
    hConfig->setAudioConfig(pAudioConfig);
    return hConfig;
}

bool InterfacePhysicalConfigXmlSerializer::write(xmlNode*, const InterfacePhysicalConfig&) {
    return TELVARO_PSTN_NOT_IMPLEMENTED(*physicalLogger(), "InterfacePhysicalConfigXmlSerializer::write");
}

// --- Digital --------------------------------------------------------------------

TSHandle<InterfacePhysicalConfig> DigitalInterfacePhysicalConfigXmlSerializer::read(xmlNode* in_pElement,
                                                                                    XmlConfig& io_config) {
    // The base step runs first, so ID, displayName and audio are checked before the line element.
    const TSHandle<InterfacePhysicalConfig> hBase = InterfacePhysicalConfigXmlSerializer::read(in_pElement, io_config);
    if (hBase.isNull()) return TSHandle<InterfacePhysicalConfig>();
    // Fails when the factory built something that is not a DigitalInterfacePhysicalConfig.
    const TSHandle<DigitalInterfacePhysicalConfig> hConfig =
        dynamicHandleCast<TSHandle<DigitalInterfacePhysicalConfig>>(hBase);
    if (hConfig.isNull()) {
        TELVARO_PSTN_CHECK_FAILED(*digitalPhysicalLogger(), "!hDigitalInterfacePhysicalConfig.isNull()");
        return TSHandle<InterfacePhysicalConfig>();
    }
    typedef DigitalInterfacePhysicalConfig D;
    // digitalT1 is looked up first, and digitalE1 is tried only when it is absent. With both
    // present, the E1 element is ignored and the line type is T1.
    xmlNode* pLine = firstChildElement(in_pElement, "digitalT1");
    D::LineType eLineType = D::eT1;
    if (!pLine) {
        pLine = firstChildElement(in_pElement, "digitalE1");
        eLineType = D::eE1;
    }
    if (!pLine) {
        TELVARO_LOG_ERROR(*digitalPhysicalLogger(), "Missing attribute " << nodePath(in_pElement) << "/digitalT1"
                                                                         << " or " << "digitalE1" << s_szPhysicalKind
                                                                         << elementName(in_pElement)
                                                                         << declaredAt(in_pElement) << ". ");
        return TSHandle<InterfacePhysicalConfig>();
    }
    hConfig->setLineType(eLineType);
    // Value-initialized holders. Each is written by readLineSetting and stored only after all six
    // calls succeed.
    D::Framing eFraming{};
    D::LineEncoding eEncoding{};
    D::ClockingMode eClocking{};
    D::LoopbackMode eLoopback{};
    D::ReceiverSensitivity eSensitivity{};
    bool bHighImpedance = false;
    // Defaults for the two optional settings: receiverSensitivity falls back to 12 dB and
    // highImpedance to disabled. The other four settings are required.
    const D::ReceiverSensitivity eDefaultSensitivity = D::eRX_SENSITIVITY_12DB;
    const bool bDefaultHighImpedance = false;
    // The chain stops at the first failing setting, and nothing is stored on the configuration
    // until all six have been read.
    if (!readLineSetting(pLine, "framing", XmlWords::s_framing, static_cast<const D::Framing*>(nullptr), eFraming) ||
        !readLineSetting(pLine, "lineEncoding", XmlWords::s_lineEncoding, static_cast<const D::LineEncoding*>(nullptr),
                         eEncoding) ||
        !readLineSetting(pLine, "clocking", XmlWords::s_clocking, static_cast<const D::ClockingMode*>(nullptr),
                         eClocking) ||
        !readLineSetting(pLine, "loopbackMode", XmlWords::s_loopbackMode, static_cast<const D::LoopbackMode*>(nullptr),
                         eLoopback) ||
        !readLineSetting(pLine, "receiverSensitivity", XmlWords::s_receiverSensitivity, &eDefaultSensitivity,
                         eSensitivity) ||
        !readLineSetting(pLine, "highImpedance", XmlWords::s_enabledDisabled, &bDefaultHighImpedance, bHighImpedance))
        return TSHandle<InterfacePhysicalConfig>();
    hConfig->setFraming(eFraming);
    hConfig->setLineEncoding(eEncoding);
    hConfig->setClocking(eClocking);
    hConfig->setLoopbackMode(eLoopback);
    hConfig->setReceiverSensitivity(eSensitivity);
    hConfig->setHighImpedance(bHighImpedance);
    // T1 lines need LBO. E1 lines need E1Signaling and E1Termination instead.
    if (eLineType == D::eT1) {
        D::Lbo eLbo{};
        if (!readLineSetting(pLine, "LBO", XmlWords::s_lbo, static_cast<const D::Lbo*>(nullptr), eLbo))
            return TSHandle<InterfacePhysicalConfig>();
        hConfig->setLBO(eLbo);
    } else {
        D::E1Signaling eSignaling{};
        D::E1Termination eTermination{};
        if (!readLineSetting(pLine, "E1Signaling", XmlWords::s_e1Signaling, static_cast<const D::E1Signaling*>(nullptr),
                             eSignaling) ||
            !readLineSetting(pLine, "E1Termination", XmlWords::s_e1Termination,
                             static_cast<const D::E1Termination*>(nullptr), eTermination))
            return TSHandle<InterfacePhysicalConfig>();
        hConfig->setE1Signaling(eSignaling);
        hConfig->setE1Termination(eTermination);
    }
    // The D-channel child is optional. DChannelT1 is tried before DChannelE1, whatever the line
    // type.
    xmlNode* pDChannel = firstChildElement(pLine, "DChannelT1");
    if (!pDChannel) pDChannel = firstChildElement(pLine, "DChannelE1");
    if (pDChannel) {
        // A concrete reader rather than a factory, so every digital reader, the Korvani one
        // included, reads the D channel the same way.
        DChannelConfigXmlSerializer dchannelReader;
        DChannelConfig* pDChannelConfig = dchannelReader.read(pDChannel, io_config);
        if (!pDChannelConfig) {
            TELVARO_PSTN_CHECK_FAILED(*digitalPhysicalLogger(), "!pDChannelConfig.isNull()");
            return TSHandle<InterfacePhysicalConfig>();
        }
        hConfig->setDChannelConfig(pDChannelConfig);
    }
    // applyTo is required and is read last. That way, interfaces are only attached to a
    // configuration whose settings are all stored.
    xmlNode* pApplyTo = firstChildElement(in_pElement, "applyTo");
    if (!pApplyTo) {
        TELVARO_PSTN_XML_MISSING(*digitalPhysicalLogger(), in_pElement, "applyTo", s_szPhysicalKind);
        return TSHandle<InterfacePhysicalConfig>();
    }
    if (!applyToInterfaces<InterfaceRefXmlSerializer, DigitalInterfaceConfig>(
            *digitalPhysicalLogger(), pApplyTo, io_config, hConfig,
            [](const TSHandle<DigitalInterfaceConfig>& in_hInterface,
               const TSHandle<DigitalInterfacePhysicalConfig>& in_hPhysical) {
                // Digital interfaces only receive the configuration. Unlike the analog case, the
                // configuration keeps no list of them.
                return in_hInterface->setPhysicalConfig(in_hPhysical);
            }))
        return TSHandle<InterfacePhysicalConfig>();
    // hBase and hConfig refer to the same object, and the handle is returned in its base type.
    return hBase;
}

bool DigitalInterfacePhysicalConfigXmlSerializer::write(xmlNode*, const InterfacePhysicalConfig&) {
    return TELVARO_PSTN_NOT_IMPLEMENTED(*digitalPhysicalLogger(), "DigitalInterfacePhysicalConfigXmlSerializer::write");
}

DigitalInterfacePhysicalConfigXmlSerializer::InterfaceRefXmlSerializer::~InterfaceRefXmlSerializer() {}

bool DigitalInterfacePhysicalConfigXmlSerializer::InterfaceRefXmlSerializer::read(
    std::vector<TSHandle<DigitalInterfaceConfig>>& out_vecInterfaceConfig, xmlNode* in_pElement,
    XmlConfig& io_config) {
    // Board IDs are resolved among digital boards only.
    return readInterfaceRef(
        *digitalPhysicalLogger(), out_vecInterfaceConfig, in_pElement,
        [&io_config](std::uint32_t in_uiBoard) { return DigitalBoardAccess{io_config.getDigitalBoardConfig(in_uiBoard)}; },
        "failed to retrieve digital interfaces of board ID=");
}

bool DigitalInterfacePhysicalConfigXmlSerializer::InterfaceRefXmlSerializer::write(xmlNode*, const InterfaceConfig&) {
    return TELVARO_PSTN_NOT_IMPLEMENTED(
        *digitalPhysicalLogger(), "DigitalInterfacePhysicalConfigXmlSerializer::InterfaceRefXmlSerializer::write");
}

// Only verifies that the factories below produced the Korvani type. All the reading happens in the
// digital reader.
TSHandle<InterfacePhysicalConfig> KorvaniDigitalInterfacePhysicalConfigXmlSerializer::read(xmlNode* in_pElement,
                                                                                           XmlConfig& io_config) {
    const TSHandle<InterfacePhysicalConfig> hConfig =
        DigitalInterfacePhysicalConfigXmlSerializer::read(in_pElement, io_config);
    if (hConfig.isNull()) return hConfig;
    if (!dynamic_cast<KorvaniDigitalInterfacePhysicalConfig*>(hConfig.get())) {
        TELVARO_PSTN_CHECK_FAILED(*korvaniDigitalPhysicalLogger(), "!hKorvaniDigitalInterfacePhysicalConfig.isNull()");
        return TSHandle<InterfacePhysicalConfig>();
    }
    return hConfig;
}

bool KorvaniDigitalInterfacePhysicalConfigXmlSerializer::write(xmlNode*, const InterfacePhysicalConfig&) {
    return TELVARO_PSTN_NOT_IMPLEMENTED(*korvaniDigitalPhysicalLogger(),
                                        "KorvaniDigitalInterfacePhysicalConfigXmlSerializer::write");
}

// Makes the base read build a KorvaniDigitalInterfacePhysicalConfig, so the check in read passes.
InterfacePhysicalConfig* KorvaniDigitalInterfacePhysicalConfigXmlSerializer::newInterfacePhysicalConfig() {
    return new KorvaniDigitalInterfacePhysicalConfig();
}

// The audio child of this configuration is read with the Korvani audio reader.
AudioConfigXmlSerializer* KorvaniDigitalInterfacePhysicalConfigXmlSerializer::newAudioConfigXmlSerializer() {
    return new KorvaniAudioConfigXmlSerializer();
}

// --- Analog ---------------------------------------------------------------------

TSHandle<InterfacePhysicalConfig> AnalogInterfacePhysicalConfigXmlSerializer::read(xmlNode* in_pElement,
                                                                                   XmlConfig& io_config) {
    // Same base step as the digital reader, followed by the analog settings.
    const TSHandle<InterfacePhysicalConfig> hBase = InterfacePhysicalConfigXmlSerializer::read(in_pElement, io_config);
    if (hBase.isNull()) return TSHandle<InterfacePhysicalConfig>();
    const TSHandle<AnalogInterfacePhysicalConfig> hConfig =
        dynamicHandleCast<TSHandle<AnalogInterfacePhysicalConfig>>(hBase);
    if (hConfig.isNull()) {
        TELVARO_PSTN_CHECK_FAILED(*analogPhysicalLogger(), "!hAnalogInterfacePhysicalConfig.isNull()");
        return TSHandle<InterfacePhysicalConfig>();
    }
    // The analog child and its variant attribute are both required.
    xmlNode* pAnalog = firstChildElement(in_pElement, "analog");
    if (!pAnalog) {
        TELVARO_PSTN_XML_MISSING(*analogPhysicalLogger(), in_pElement, "analog", s_szPhysicalKind);
        return TSHandle<InterfacePhysicalConfig>();
    }
    XmlString variantText = getAttribute(pAnalog, "variant");
    if (variantText.isNull()) {
        TELVARO_PSTN_XML_MISSING(*analogPhysicalLogger(), pAnalog, "variant", s_szPhysicalKind);
        return TSHandle<InterfacePhysicalConfig>();
    }
    // The variant text is turned into a Country. Text it does not accept is an assertion failure
    // rather than an invalid-attribute report.
    const Country variant(variantText.get());
    if (!variant.isValid()) {
        TELVARO_PSTN_CHECK_FAILED(*analogPhysicalLogger(), "variant.isValid()");
        return TSHandle<InterfacePhysicalConfig>();
    }
    hConfig->setVariant(variant);
    // As in the digital reader, applyTo is read only after the settings are stored.
    xmlNode* pApplyTo = firstChildElement(in_pElement, "applyTo");
    if (!pApplyTo) {
        TELVARO_PSTN_XML_MISSING(*analogPhysicalLogger(), in_pElement, "applyTo", s_szPhysicalKind);
        return TSHandle<InterfacePhysicalConfig>();
    }
    if (!applyToInterfaces<InterfaceRefXmlSerializer, AnalogInterfaceConfig>(
            *analogPhysicalLogger(), pApplyTo, io_config, hConfig,
            [](const TSHandle<AnalogInterfaceConfig>& in_hInterface,
               const TSHandle<AnalogInterfacePhysicalConfig>& in_hPhysical) {
                // Besides setting the interface's configuration, this also records the interface
                // in the configuration, so the link goes both ways. A failure of either step stops
                // the read.
                if (!in_hInterface->setPhysicalConfig(in_hPhysical)) return false;
                return in_hPhysical->addApplyToAnalogInterface(
                    LimitedObjPtr<const AnalogInterfaceConfig>(in_hInterface.get()));
            }))
        return TSHandle<InterfacePhysicalConfig>();
    return hBase;
}

bool AnalogInterfacePhysicalConfigXmlSerializer::write(xmlNode*, const InterfacePhysicalConfig&) {
    return TELVARO_PSTN_NOT_IMPLEMENTED(*analogPhysicalLogger(), "AnalogInterfacePhysicalConfigXmlSerializer::write");
}

AnalogInterfacePhysicalConfigXmlSerializer::InterfaceRefXmlSerializer::~InterfaceRefXmlSerializer() {}

bool AnalogInterfacePhysicalConfigXmlSerializer::InterfaceRefXmlSerializer::read(
    std::vector<TSHandle<AnalogInterfaceConfig>>& out_vecInterfaceConfig, xmlNode* in_pElement,
    XmlConfig& io_config) {
    // Board IDs are resolved among analog boards only.
    return readInterfaceRef(
        *analogPhysicalLogger(), out_vecInterfaceConfig, in_pElement,
        [&io_config](std::uint32_t in_uiBoard) { return AnalogBoardAccess{io_config.getAnalogBoardConfig(in_uiBoard)}; },
        "failed to retrieve analog interfaces of board ID=");
}

bool AnalogInterfacePhysicalConfigXmlSerializer::InterfaceRefXmlSerializer::write(xmlNode*, const InterfaceConfig&) {
    return TELVARO_PSTN_NOT_IMPLEMENTED(
        *analogPhysicalLogger(), "AnalogInterfacePhysicalConfigXmlSerializer::InterfaceRefXmlSerializer::write");
}

// Adds only the Korvani type check on top of the analog reader.
TSHandle<InterfacePhysicalConfig> KorvaniAnalogInterfacePhysicalConfigXmlSerializer::read(xmlNode* in_pElement,
                                                                                          XmlConfig& io_config) {
    const TSHandle<InterfacePhysicalConfig> hConfig =
        AnalogInterfacePhysicalConfigXmlSerializer::read(in_pElement, io_config);
    if (hConfig.isNull()) return hConfig;
    if (!dynamic_cast<KorvaniAnalogInterfacePhysicalConfig*>(hConfig.get())) {
        TELVARO_PSTN_CHECK_FAILED(*korvaniAnalogPhysicalLogger(), "!hKorvaniAnalogInterfacePhysicalConfig.isNull()");
        return TSHandle<InterfacePhysicalConfig>();
    }
    return hConfig;
}

bool KorvaniAnalogInterfacePhysicalConfigXmlSerializer::write(xmlNode*, const InterfacePhysicalConfig&) {
    return TELVARO_PSTN_NOT_IMPLEMENTED(*korvaniAnalogPhysicalLogger(),
                                        "KorvaniAnalogInterfacePhysicalConfigXmlSerializer::write");
}

InterfacePhysicalConfig* KorvaniAnalogInterfacePhysicalConfigXmlSerializer::newInterfacePhysicalConfig() {
    // Makes the base read build a KorvaniAnalogInterfacePhysicalConfig, so the check in read
    // passes.
    return new KorvaniAnalogInterfacePhysicalConfig();
}

AudioConfigXmlSerializer* KorvaniAnalogInterfacePhysicalConfigXmlSerializer::newAudioConfigXmlSerializer() {
    // The audio child of this configuration is read with the Korvani audio reader.
    return new KorvaniAudioConfigXmlSerializer();
}

} // namespace Pstn
} // namespace Telvaro
