// A channel group and the order of its B-channel ranges.
#include <telvaro/pstn/ChannelGroupConfig.h>

#include <telvaro/Logger.h>
#include <telvaro/pstn/BChannelRangeConfig.h>
#include <telvaro/pstn/BoardConfig.h>
#include <telvaro/pstn/InterfaceConfig.h>
#include <telvaro/pstn/ModelConventions.h>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.pstn.config.ChannelGroupConfig")

namespace Telvaro {
namespace Pstn {

namespace {

// Board ID and interface ID of a range; 0 for what is missing (the group
// never files such a range, but the order must stay defined).
void rangeOwner(const BChannelRangeConfig& in_range, std::uint32_t& out_uiBoardID, std::uint32_t& out_uiInterfaceID) {
    out_uiBoardID = 0;
    out_uiInterfaceID = 0;
    const LimitedObjPtr<InterfaceConfig>& pInterface = in_range.getInterfaceConfig();
    if (pInterface.isNull()) return;
    out_uiInterfaceID = pInterface->getID();
    const LimitedObjPtr<const BoardConfig> pBoard = pInterface->getBoardConfig();
    if (!pBoard.isNull()) out_uiBoardID = pBoard->getID();
}

} // namespace

bool LessThanComparatorForBChannelRangeConfig::operator()(const TSHandle<BChannelRangeConfig>& in_hX,
                                                           const TSHandle<BChannelRangeConfig>& in_hY) const {
    if (in_hX.isNull() || in_hY.isNull()) return in_hX.isNull() && !in_hY.isNull();
    std::uint32_t uiBoardX, uiInterfaceX, uiBoardY, uiInterfaceY;
    rangeOwner(*in_hX, uiBoardX, uiInterfaceX);
    rangeOwner(*in_hY, uiBoardY, uiInterfaceY);
    if (uiBoardX != uiBoardY) return uiBoardX < uiBoardY;
    if (uiInterfaceX != uiInterfaceY) return uiInterfaceX < uiInterfaceY;
    return in_hX->getLastChannel() < in_hY->getFirstChannel();
}

ChannelGroupConfig::ChannelGroupConfig()
    : m_eDirection(static_cast<Direction>(0)), m_eOutboundHuntingScheme(static_cast<OutboundHuntingScheme>(0)) {}

ChannelGroupConfig::~ChannelGroupConfig() {}

bool ChannelGroupConfig::addBChannelRangeConfig(BChannelRangeConfig* in_pNewBChannelRangeConfig) {
    const Logger& logger = *fileScopeLogger();
    if (!modelAssert(in_pNewBChannelRangeConfig != nullptr, "in_pNewBChannelRangeConfig", logger, TELVARO_PSTN_HERE))
        return false;
    TSHandle<BChannelRangeConfig> hNew(in_pNewBChannelRangeConfig);  // owned from here on
    const std::uint32_t uiFirst = hNew->getFirstChannel();
    const std::uint32_t uiLast = hNew->getLastChannel();

    // Only a complete range can be ordered: an interface of a board, and a
    // first channel not above the last (otherwise the range would compare
    // less than itself and break the set).
    const LimitedObjPtr<InterfaceConfig>& pInterface = hNew->getInterfaceConfig();
    const char* szUniqueId = pInterface.isNull() ? nullptr : pInterface->getUniqueId(false);
    if (!szUniqueId) {
        logModelLine(logger, ERROR_LOG_LEVEL, TELVARO_PSTN_HERE, [&](std::ostream& out) {
            out << "failed to add B-Channel range [" << uiFirst << ".." << uiLast << "] to channelGroup \"" << m_strID
                << "\" because the range has no interface of a board.";
        });
        return false;
    }
    const auto writeAddLine = [&](std::ostream& out) {
        out << "Add B-Channel range [" << uiFirst << ".." << uiLast << "] of " << szUniqueId << " to channelGroup \""
            << m_strID << "\"";
    };
    logModelLine(logger, DEBUG_LOG_LEVEL, TELVARO_PSTN_HERE, writeAddLine);
    if (uiFirst > uiLast) {
        logModelLine(logger, ERROR_LOG_LEVEL, TELVARO_PSTN_HERE, [&](std::ostream& out) {
            writeAddLine(out);
            out << ". The first channel of this range is above its last channel.";
        });
        return false;
    }
    if (!m_setBChannelRangeConfigs.insert(hNew).second) {
        logModelLine(logger, ERROR_LOG_LEVEL, TELVARO_PSTN_HERE, [&](std::ostream& out) {
            writeAddLine(out);
            out << ". One more channel of this range are already "
                << "contained in this group. Please edit your PSTN "
                << "configuration to fix this problem.  Make sure to "
                << "add any channel only once in a given channel group.";
        });
        return false;  // hNew was the only owner: the range goes here
    }
    return true;
}

} // namespace Pstn
} // namespace Telvaro
