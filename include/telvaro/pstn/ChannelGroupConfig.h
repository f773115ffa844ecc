// A named pool of B-channels, given as ranges of channels on interfaces.
// A plain polymorphic class (no Object base), held by TSHandle.
#ifndef TELVARO_PSTN_CHANNELGROUPCONFIG_H
#define TELVARO_PSTN_CHANNELGROUPCONFIG_H

#include <telvaro/Handle.h>
#include <telvaro/MemAllocator.h>

#include <cstdint>
#include <set>
#include <string>

namespace Telvaro {
namespace Pstn {

class BChannelRangeConfig;

// Orders ranges by board ID, then interface ID, then channel: two ranges of
// one interface are equivalent exactly when they share a channel, so a set
// ordered by it never holds two overlapping ranges of one interface.  Only
// complete ranges (interface of a board, first channel not above the last)
// are compared; ChannelGroupConfig refuses the others.
struct LessThanComparatorForBChannelRangeConfig {
    bool operator()(const TSHandle<BChannelRangeConfig>& in_hX, const TSHandle<BChannelRangeConfig>& in_hY) const;
};

class ChannelGroupConfig {
public:
    TELVARO_CLASS_MEM_ALLOCATOR("ChannelGroupConfig")

    // Stored values are compared as numbers by the users of the model.
    enum Direction : std::int32_t { eIN = 0, eOUT = 1, eBIDIR = 2 };
    enum OutboundHuntingScheme : std::int32_t { eLINEAR = 1, eREVERSE_LINEAR = 2 };

    typedef std::set<TSHandle<BChannelRangeConfig>, LessThanComparatorForBChannelRangeConfig> BChannelRangeConfigSet;

    ChannelGroupConfig();
    virtual ~ChannelGroupConfig();

    const std::string& getID() const { return m_strID; }
    void setID(const char* in_szID) { m_strID = in_szID ? in_szID : ""; }

    Direction getDirection() const { return m_eDirection; }
    void setDirection(Direction in_eDirection) { m_eDirection = in_eDirection; }

    // Meaningful for the directions OUT and BIDIR only.
    OutboundHuntingScheme getOutboundHuntingScheme() const { return m_eOutboundHuntingScheme; }
    void setOutboundHuntingScheme(OutboundHuntingScheme in_eScheme) { m_eOutboundHuntingScheme = in_eScheme; }

    // Takes ownership of the range.  Refused (ERROR, the range deleted,
    // false): a range that overlaps one of the same interface already in the
    // group, a range without an interface of a board, and a range whose
    // first channel is above its last.
    bool addBChannelRangeConfig(BChannelRangeConfig* in_pNewBChannelRangeConfig);
    const BChannelRangeConfigSet& getBChannelRangeConfigs() const { return m_setBChannelRangeConfigs; }

private:
    ChannelGroupConfig(const ChannelGroupConfig&) = delete;
    ChannelGroupConfig& operator=(const ChannelGroupConfig&) = delete;

    std::string m_strID;
    Direction m_eDirection;
    OutboundHuntingScheme m_eOutboundHuntingScheme;
    BChannelRangeConfigSet m_setBChannelRangeConfigs;
};

} // namespace Pstn
} // namespace Telvaro

#endif
