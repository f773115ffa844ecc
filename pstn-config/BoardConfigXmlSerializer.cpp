// The board elements of the "boards" section and their interfaces.
#include <telvaro/pstn/BoardConfigXmlSerializer.h>

#include <telvaro/pstn/InterfaceConfigXmlSerializer.h>
#include <telvaro/pstn/KorvaniAnalogBoardConfig.h>
#include <telvaro/pstn/KorvaniAnalogInterfaceConfig.h>
#include <telvaro/pstn/KorvaniDigitalBoardConfig.h>
#include <telvaro/pstn/KorvaniDigitalInterfaceConfig.h>
#include <telvaro/pstn/KorvaniDigitalVirtualBoardConfig.h>
#include <telvaro/pstn/KorvaniDigitalVirtualInterfaceConfig.h>

#include "XmlReaderSupport.h"

#include <memory>
#include <type_traits>

TELVARO_PSTN_READER_LOGGER(boardLogger, "voxmantle.pstn.config.BoardConfigXmlSerializer")
TELVARO_PSTN_READER_LOGGER(digitalBoardLogger, "voxmantle.pstn.config.DigitalBoardConfigXmlSerializer")
TELVARO_PSTN_READER_LOGGER(analogBoardLogger, "voxmantle.pstn.config.AnalogBoardConfigXmlSerializer")
TELVARO_PSTN_READER_LOGGER(korvaniDigitalBoardLogger, "voxmantle.pstn.config.KorvaniDigitalBoardConfigXmlSerializer")
TELVARO_PSTN_READER_LOGGER(korvaniVirtualBoardLogger,
                           "voxmantle.pstn.config.KorvaniDigitalVirtualBoardConfigXmlSerializer")
TELVARO_PSTN_READER_LOGGER(korvaniAnalogBoardLogger, "voxmantle.pstn.config.KorvaniAnalogBoardConfigXmlSerializer")

namespace Telvaro {
namespace Pstn {

using namespace XmlSupport;

namespace {
// Closing texts for the log macros, one for each board kind.
const char* const s_szBoardKind = "] for board  ";
const char* const s_szDigitalBoardKind = "] for korvani digital board  ";
const char* const s_szAnalogBoardKind = "] for analog board  ";

// A board taken back from a base reader as its concrete kind; the board is
// deleted when it is not of that kind.
template <class Board>
std::unique_ptr<Board> asKind(BoardConfig* in_pBoard) {
    // The board is owned from here on, so it is deleted on return unless the cast succeeds.
    std::unique_ptr<BoardConfig> pOwned(in_pBoard);
    Board* pKind = dynamic_cast<Board*>(in_pBoard);
    // On success ownership moves to the returned pointer; release keeps pOwned from deleting the
    // board as well.
    if (pKind) pOwned.release();
    return std::unique_ptr<Board>(pKind);
}

// Every element child of the board, read as an interface and added.
template <class Reader, class Interface, class Board>
bool readInterfaces(xmlNode* in_pElement, XmlConfig& io_config, Board& io_board,
                    bool (Board::*in_add)(Interface*), const char* in_szNullAssert, const Logger& in_logger) {
    // One reader serves every child element.
    Reader reader;
    // Each element child of the board is taken as an interface, whatever its name. A board with no
    // element child yields true and no interfaces.
    for (xmlNode* pChild = firstChildElement(in_pElement); pChild; pChild = XML::findNextElement(pChild)) {
        InterfaceConfig* pInterface = reader.read(pChild, io_config, io_board);
        if (!pInterface) {
            // With a null text nothing is logged here. The digital boards pass null, while the
            // analog board passes its check text.
            if (in_szNullAssert) TELVARO_PSTN_CHECK_FAILED(in_logger, in_szNullAssert);
            return false;
        }
        // An interface of the wrong kind is deleted here, because it was never handed to the
        // board. The log text names the kind that was expected.
        Interface* pKind = dynamic_cast<Interface*>(pInterface);
        if (!pKind) {
            delete pInterface;
            const bool bDigital = std::is_same<Interface, DigitalInterfaceConfig>::value;
            return TELVARO_PSTN_CHECK_FAILED(in_logger, bDigital ? "!pDigitalInterfaceConfig.isNull()"
                                                                 : "!pAnalogInterfaceConfig.isNull()");
        }
        // A refused add ends the loop. Interfaces already added stay on the board, which the
        // callers then drop along with it.
        if (!(io_board.*in_add)(pKind)) return false;
    }
    return true;
}
} // namespace

BoardConfigXmlSerializer::~BoardConfigXmlSerializer() {}

BoardConfig* BoardConfigXmlSerializer::read(xmlNode* in_pElement, XmlConfig&) {
    // The board is owned here so each early return deletes it; newBoardConfig supplies its
    // concrete kind.
    std::unique_ptr<BoardConfig> pBoard(newBoardConfig());
    if (!pBoard) {
        TELVARO_PSTN_CHECK_FAILED(*boardLogger(), "!pBoardConfig.isNull()");
        return nullptr;
    }
    // The attributes are required in the order ID, displayName, model, and the first one missing
    // or invalid ends the read.
    XmlString id = getAttribute(in_pElement, "ID");
    if (id.isNull()) {
        TELVARO_PSTN_XML_MISSING(*boardLogger(), in_pElement, "ID", s_szBoardKind);
        return nullptr;
    }
    std::uint32_t uiID = 0;
    // The ID must parse through readUnsigned32. Text that does not is reported with the decimal
    // hint.
    if (!readUnsigned32(id.get(), uiID)) {
        TELVARO_PSTN_XML_INVALID(*boardLogger(), in_pElement, "ID", id.get(), s_szBoardKind, s_szDecimalHint);
        return nullptr;
    }
    pBoard->setID(uiID);
    XmlString name = getAttribute(in_pElement, "displayName");
    if (name.isNull()) {
        TELVARO_PSTN_XML_MISSING(*boardLogger(), in_pElement, "displayName", s_szBoardKind);
        return nullptr;
    }
    // setDisplayName returns false when checkDisplayName refuses the name. The logged hint lists
    // the characters allowed.
    if (!pBoard->setDisplayName(name.get())) {
        TELVARO_PSTN_XML_INVALID(*boardLogger(), in_pElement, "displayName", name.get(), s_szBoardKind,
                                 "Display name may contain space, '-', '_' and alpha numeric characters.");
        return nullptr;
    }
    XmlString model = getAttribute(in_pElement, "model");
    if (model.isNull()) {
        TELVARO_PSTN_XML_MISSING(*boardLogger(), in_pElement, "model", s_szBoardKind);
        return nullptr;
    }
    pBoard->setModel(model.get());
    return pBoard.release();
}

// None of the board readers can write: each write method logs its name through the macro and
// returns its result.
bool BoardConfigXmlSerializer::write(xmlNode*, const BoardConfig&) {
    return TELVARO_PSTN_NOT_IMPLEMENTED(*boardLogger(), "BoardConfigXmlSerializer::write");
}

BoardConfig* DigitalBoardConfigXmlSerializer::read(xmlNode* in_pElement, XmlConfig& io_config) {
    // The common attributes come from the base reader. asKind then keeps the board only if it is a
    // DigitalBoardConfig and deletes it otherwise.
    BoardConfig* pBoard = BoardConfigXmlSerializer::read(in_pElement, io_config);
    if (!pBoard) return nullptr;
    std::unique_ptr<DigitalBoardConfig> pDigital = asKind<DigitalBoardConfig>(pBoard);
    if (!pDigital) {
        TELVARO_PSTN_CHECK_FAILED(*digitalBoardLogger(), "!pDigitalBoardConfig.isNull()");
        return nullptr;
    }
    return pDigital.release();
}

bool DigitalBoardConfigXmlSerializer::write(xmlNode*, const BoardConfig&) {
    return TELVARO_PSTN_NOT_IMPLEMENTED(*digitalBoardLogger(), "DigitalBoardConfigXmlSerializer::write");
}

BoardConfig* AnalogBoardConfigXmlSerializer::read(xmlNode* in_pElement, XmlConfig& io_config) {
    // Same steps as the digital reader, for AnalogBoardConfig.
    BoardConfig* pBoard = BoardConfigXmlSerializer::read(in_pElement, io_config);
    if (!pBoard) return nullptr;
    std::unique_ptr<AnalogBoardConfig> pAnalog = asKind<AnalogBoardConfig>(pBoard);
    if (!pAnalog) {
        TELVARO_PSTN_CHECK_FAILED(*analogBoardLogger(), "!pAnalogBoardConfig.isNull()");
        return nullptr;
    }
    return pAnalog.release();
}

bool AnalogBoardConfigXmlSerializer::write(xmlNode*, const BoardConfig&) {
    return TELVARO_PSTN_NOT_IMPLEMENTED(*analogBoardLogger(), "AnalogBoardConfigXmlSerializer::write");
}

BoardConfig* KorvaniDigitalBoardConfigXmlSerializer::read(xmlNode* in_pElement, XmlConfig& io_config) {
    BoardConfig* pRead = DigitalBoardConfigXmlSerializer::read(in_pElement, io_config);
    if (!pRead) return nullptr;
    std::unique_ptr<KorvaniDigitalBoardConfig> pBoard = asKind<KorvaniDigitalBoardConfig>(pRead);
    if (!pBoard) {
        TELVARO_PSTN_CHECK_FAILED(*korvaniDigitalBoardLogger(), "!pKorvaniDigitalBoardConfig.isNull()");
        return nullptr;
    }
    // Interfaces are read first so the clock reference below can find them on the board. The null
    // text means readInterfaces logs nothing of its own for a null interface.
    if (!readInterfaces<KorvaniDigitalInterfaceConfigXmlSerializer, DigitalInterfaceConfig, DigitalBoardConfig>(
            in_pElement, io_config, *pBoard, &DigitalBoardConfig::addDigitalInterfaceConfig, nullptr,
            *korvaniDigitalBoardLogger()))
        return nullptr;
    XmlString reference = getAttribute(in_pElement, "primaryClockReference");
    // Without the attribute the reference is 1, so getDigitalInterfaceConfig(1) must then yield a
    // KorvaniDigitalInterfaceConfig, or the read fails showing "1".
    std::uint32_t uiReference = 1;
    if (!reference.isNull() && !readUnsigned32(reference.get(), uiReference)) {
        TELVARO_PSTN_XML_INVALID(*korvaniDigitalBoardLogger(), in_pElement, "primaryClockReference", reference.get(),
                                 s_szDigitalBoardKind, s_szDecimalHint);
        return nullptr;
    }
    // If the lookup yields no interface, or one that is not a KorvaniDigitalInterfaceConfig, pSpan
    // stays null and the read fails.
    TSHandle<DigitalInterfaceConfig> hInterface = pBoard->getDigitalInterfaceConfig(uiReference);
    KorvaniDigitalInterfaceConfig* pSpan = dynamic_cast<KorvaniDigitalInterfaceConfig*>(hInterface.get());
    if (!pSpan) {
        // Without the attribute the message shows the default it stood for.
        const std::string strShown = reference.isNull() ? std::to_string(uiReference) : reference.c_str();
        TELVARO_PSTN_XML_INVALID(*korvaniDigitalBoardLogger(), in_pElement, "primaryClockReference", strShown.c_str(),
                                 s_szDigitalBoardKind, "Specified interface ID value does not exist");
        return nullptr;
    }
    // Only the interface found through the reference is marked here.
    pSpan->setPrimaryClockReference(true);
    return pBoard.release();
}

bool KorvaniDigitalBoardConfigXmlSerializer::write(xmlNode*, const BoardConfig&) {
    return TELVARO_PSTN_NOT_IMPLEMENTED(*korvaniDigitalBoardLogger(), "KorvaniDigitalBoardConfigXmlSerializer::write");
}

// Creates the KorvaniDigitalBoardConfig that the asKind check in read expects.
BoardConfig* KorvaniDigitalBoardConfigXmlSerializer::newBoardConfig() { return new KorvaniDigitalBoardConfig(); }

BoardConfig* KorvaniDigitalVirtualBoardConfigXmlSerializer::read(xmlNode* in_pElement, XmlConfig& io_config) {
    BoardConfig* pRead = DigitalBoardConfigXmlSerializer::read(in_pElement, io_config);
    if (!pRead) return nullptr;
    std::unique_ptr<KorvaniDigitalVirtualBoardConfig> pBoard = asKind<KorvaniDigitalVirtualBoardConfig>(pRead);
    // A board of another kind is deleted by asKind, and the read ends without a log line of its
    // own.
    if (!pBoard) return nullptr;
    // The interfaces are read with the virtual interface reader, and no clock reference step
    // follows.
    if (!readInterfaces<KorvaniDigitalVirtualInterfaceConfigXmlSerializer, DigitalInterfaceConfig, DigitalBoardConfig>(
            in_pElement, io_config, *pBoard, &DigitalBoardConfig::addDigitalInterfaceConfig, nullptr,
            *korvaniVirtualBoardLogger()))
        return nullptr;
    return pBoard.release();
}

bool KorvaniDigitalVirtualBoardConfigXmlSerializer::write(xmlNode*, const BoardConfig&) {
    return TELVARO_PSTN_NOT_IMPLEMENTED(*korvaniVirtualBoardLogger(),
                                        "KorvaniDigitalVirtualBoardConfigXmlSerializer::write");
}

BoardConfig* KorvaniDigitalVirtualBoardConfigXmlSerializer::newBoardConfig() {
    return new KorvaniDigitalVirtualBoardConfig();
}

BoardConfig* KorvaniAnalogBoardConfigXmlSerializer::read(xmlNode* in_pElement, XmlConfig& io_config) {
    BoardConfig* pRead = AnalogBoardConfigXmlSerializer::read(in_pElement, io_config);
    if (!pRead) return nullptr;
    std::unique_ptr<KorvaniAnalogBoardConfig> pBoard = asKind<KorvaniAnalogBoardConfig>(pRead);
    if (!pBoard) {
        TELVARO_PSTN_CHECK_FAILED(*korvaniAnalogBoardLogger(), "!pKorvaniAnalogBoardConfig.isNull()");
        return nullptr;
    }
    // linkbay is required and stored before the interfaces are read.
    XmlString linkbay = getAttribute(in_pElement, "linkbay");
    if (linkbay.isNull()) {
        TELVARO_PSTN_XML_MISSING(*korvaniAnalogBoardLogger(), in_pElement, "linkbay", s_szAnalogBoardKind);
        return nullptr;
    }
    std::uint32_t uiLinkbay = 0;
    if (!readUnsigned32(linkbay.get(), uiLinkbay)) {
        TELVARO_PSTN_XML_INVALID(*korvaniAnalogBoardLogger(), in_pElement, "linkbay", linkbay.get(),
                                 s_szAnalogBoardKind, s_szDecimalHint);
        return nullptr;
    }
    pBoard->setLinkbay(uiLinkbay);
    // Unlike the digital boards, a null interface is logged here with the check text.
    if (!readInterfaces<KorvaniAnalogInterfaceConfigXmlSerializer, AnalogInterfaceConfig, AnalogBoardConfig>(
            in_pElement, io_config, *pBoard, &AnalogBoardConfig::addAnalogInterfaceConfig,
            "!pInterfaceConfig.isNull()", *korvaniAnalogBoardLogger()))
        return nullptr;
    return pBoard.release();
}

bool KorvaniAnalogBoardConfigXmlSerializer::write(xmlNode*, const BoardConfig&) {
    return TELVARO_PSTN_NOT_IMPLEMENTED(*korvaniAnalogBoardLogger(), "KorvaniAnalogBoardConfigXmlSerializer::write");
}

// Creates the KorvaniAnalogBoardConfig that the asKind check in read expects.
BoardConfig* KorvaniAnalogBoardConfigXmlSerializer::newBoardConfig() { return new KorvaniAnalogBoardConfig(); }

} // namespace Pstn
} // namespace Telvaro
