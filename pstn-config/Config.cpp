/*
 * Holds the root of the PSTN model: providers keyed by name, boards, and one call control config.
 * Every board is filed twice, once in the map of all boards keyed by ID and once in the map of its
 * kind (digital or analog). An ID is therefore unique across both kinds, and lookups by kind see
 * only boards of that kind. Adders go through addModelChild and lookups through lookUpModelChild.
 * The interface getters first find the board of the requested kind and then ask it for the
 * interface. swapContent exchanges the whole content with another Config.
 */
#include <telvaro/pstn/Config.h>

#include <telvaro/pstn/ModelConventions.h>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.pstn.Config")

namespace Telvaro {
namespace Pstn {

Config::Config() {}

Config::~Config() {}

// All five members are swapped together. Each board sits in two maps, so swapping only some of
// them would leave a kind map pointing at boards that the all-board map no longer holds.
void Config::swapContent(Config& io_other) {
    m_mapProviderConfig.swap(io_other.m_mapProviderConfig);
    m_mapDigitalBoardConfig.swap(io_other.m_mapDigitalBoardConfig);
    m_mapAnalogBoardConfig.swap(io_other.m_mapAnalogBoardConfig);
    m_mapBoardConfig.swap(io_other.m_mapBoardConfig);
    m_hCallControlConfig.swap(io_other.m_hCallControlConfig);
}

// Providers are keyed by their name copied into a std::string. The result is true exactly when
// addModelChild returns a non-empty handle.
bool Config::addProviderConfig(ProviderConfig* in_pNewProviderConfig) {
    static const AdderTexts s_texts = {"in_pNewProviderConfig", "provider", "failed to all new provider: ",
                                       AdderTexts::NAME_NONE};
    return !addModelChild(*fileScopeLogger(), m_mapProviderConfig, in_pNewProviderConfig,
                          [](const ProviderConfig& in_provider) { return std::string(in_provider.getName()); },
                          s_texts, TELVARO_PSTN_HERE)
                .isNull();
}

// The name is turned into a map key by modelTextKey. An empty handle means no such provider, which
// is how the interface getters below treat the board lookups too.
TSHandle<ProviderConfig> Config::getProviderConfig(const char* in_szName) const {
    return lookUpModelChild(*fileScopeLogger(), m_mapProviderConfig, modelTextKey(in_szName), "provider",
                            TELVARO_PSTN_HERE);
}

namespace {
// Files a board of one kind in the map of all boards (which refuses an ID
// used by a board of any kind) and then in the map of its kind, both
// entries sharing the board's count.
template <class Board>
bool addBoardOfKind(std::map<std::uint32_t, TSHandle<BoardConfig>>& io_mapAll,
                    std::map<std::uint32_t, TSHandle<Board>>& io_mapKind, Board* in_pNew, const AdderTexts& in_texts,
                    const ModelSourceLocation& in_where) {
    // The board is filed under its ID in the all-board map. A board of either kind that already
    // holds that ID makes this fail.
    const TSHandle<Board> hNew = addModelChild(*fileScopeLogger(), io_mapAll, in_pNew, &BoardConfig::getID,
                                               &BoardConfig::getDisplayName, in_texts, in_where);
    if (hNew.isNull()) return false;
    // Reached only after the all-board map accepted the board. The kind map then gets a second
    // handle to the same object under the same ID.
    io_mapKind.emplace(hNew->getID(), hNew);
    return true;
}
} // namespace

bool Config::addDigitalBoardConfig(DigitalBoardConfig* in_pNewDigitalBoardConfig) {
    static const AdderTexts s_texts = {"in_pNewDigitalBoardConfig", "digital board",
                                       "failed to add new digital board: ", AdderTexts::NAME_IN_ADDING};
    return addBoardOfKind(m_mapBoardConfig, m_mapDigitalBoardConfig, in_pNewDigitalBoardConfig, s_texts,
                          TELVARO_PSTN_HERE);
}

bool Config::addAnalogBoardConfig(AnalogBoardConfig* in_pNewAnalogBoardConfig) {
    static const AdderTexts s_texts = {"in_pNewAnalogBoardConfig", "analog board",
                                       "failed to add new analog board: ", AdderTexts::NAME_IN_ADDING};
    return addBoardOfKind(m_mapBoardConfig, m_mapAnalogBoardConfig, in_pNewAnalogBoardConfig, s_texts,
                          TELVARO_PSTN_HERE);
}

// Dispatches on the board's dynamic type to the digital or the analog adder. A null pointer fails
// the model assertion and returns false.
bool Config::addBoardConfig(BoardConfig* in_pNewBoardConfig) {
    if (!modelAssert(in_pNewBoardConfig != nullptr, "in_pNewBoardConfig", *fileScopeLogger(), TELVARO_PSTN_HERE)) {
        return false;
    }
    if (DigitalBoardConfig* pDigital = dynamic_cast<DigitalBoardConfig*>(in_pNewBoardConfig)) {
        return addDigitalBoardConfig(pDigital);
    }
    if (AnalogBoardConfig* pAnalog = dynamic_cast<AnalogBoardConfig*>(in_pNewBoardConfig)) {
        return addAnalogBoardConfig(pAnalog);
    }
    // A board of neither kind is deleted here, so the pointer handed in is not left with the
    // caller when the board is refused for its type.
    delete in_pNewBoardConfig;
    return false;
}

TSHandle<DigitalBoardConfig> Config::getDigitalBoardConfig(std::uint32_t in_uiBoardID) const {
    return lookUpModelChild(*fileScopeLogger(), m_mapDigitalBoardConfig, in_uiBoardID, "digital board",
                            TELVARO_PSTN_HERE);
}

TSHandle<AnalogBoardConfig> Config::getAnalogBoardConfig(std::uint32_t in_uiBoardID) const {
    return lookUpModelChild(*fileScopeLogger(), m_mapAnalogBoardConfig, in_uiBoardID, "analog board",
                            TELVARO_PSTN_HERE);
}

// An unknown board ID, or the ID of an analog board, gives an empty handle without asking any
// board for the interface.
TSHandle<DigitalInterfaceConfig> Config::getDigitalInterfaceConfig(std::uint32_t in_uiBoardID,
                                                                   std::uint32_t in_uiInterfaceID) const {
    TELVARO_LOG_DEBUG(*fileScopeLogger(),
                      "getting digital interface board=" << in_uiBoardID << " interface=" << in_uiInterfaceID);
    const TSHandle<DigitalBoardConfig> hBoard = getDigitalBoardConfig(in_uiBoardID);
    if (hBoard.isNull()) return TSHandle<DigitalInterfaceConfig>();
    return hBoard->getDigitalInterfaceConfig(in_uiInterfaceID);
}

// This is the mirror of the digital getter, with the same handling of an empty board handle, done
// through the analog board map.
TSHandle<AnalogInterfaceConfig> Config::getAnalogInterfaceConfig(std::uint32_t in_uiBoardID,
                                                                 std::uint32_t in_uiInterfaceID) const {
    TELVARO_LOG_DEBUG(*fileScopeLogger(),
                      "getting analog interface board=" << in_uiBoardID << " interface=" << in_uiInterfaceID);
    const TSHandle<AnalogBoardConfig> hBoard = getAnalogBoardConfig(in_uiBoardID);
    if (hBoard.isNull()) return TSHandle<AnalogInterfaceConfig>();
    return hBoard->getAnalogInterfaceConfig(in_uiInterfaceID);
}

bool Config::setCallControlConfig(CallControlConfig* pCallControlConfig) {
    return setModelChild(*fileScopeLogger(), m_hCallControlConfig, pCallControlConfig,
                         "!pCallControlConfig.isNull()", TELVARO_PSTN_HERE);
}

// This overload takes an existing handle; the one above takes a raw pointer.
bool Config::setCallControlConfig(const TSHandle<CallControlConfig>& in_hCallControlConfig) {
    return setModelChildHandle(*fileScopeLogger(), m_hCallControlConfig, in_hCallControlConfig,
                               "!in_hCallControlConfig.isNull()", TELVARO_PSTN_HERE);
}

} // namespace Pstn
} // namespace Telvaro
