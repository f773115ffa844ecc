// An NFAS group: its members and whether one of them is the primary
// D-channel.
#include <telvaro/pstn/IsdnNfasConfig.h>

#include <telvaro/Logger.h>
#include <telvaro/pstn/DigitalInterfaceConfig.h>
#include <telvaro/pstn/IsdnNfasGroupMemberConfig.h>
#include <telvaro/pstn/ModelConventions.h>

#include <cstring>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.pstn.config.IsdnNfasConfig")

namespace Telvaro {
namespace Pstn {

// m_bPrimaryDChannelComputed says whether m_bPrimaryDChannel already holds an answer from
// hasPrimaryDChannel.
IsdnNfasConfig::IsdnNfasConfig() : m_bPrimaryDChannel(false), m_bPrimaryDChannelComputed(false) {}

IsdnNfasConfig::~IsdnNfasConfig() {}

// A member is accepted only when it is non-null and its span is set with a unique id. Its NFAS
// interface id must be unused in the group, and its span must not be present yet. A refused member
// leaves both containers unchanged.
bool IsdnNfasConfig::addMemberInterface(const TSHandle<IsdnNfasGroupMemberConfig>& in_hNfasGroupMember) {
    const Logger& logger = *fileScopeLogger();
    if (!modelAssert(!in_hNfasGroupMember.isNull(), "!in_hNfasGroupMember.isNull()", logger, TELVARO_PSTN_HERE))
        return false;
    // A member is complete (its span set) before it joins a group.
    const TSHandle<DigitalInterfaceConfig>& hSpan = in_hNfasGroupMember->getInterfaceMember();
    if (!modelAssert(!hSpan.isNull(), "!in_hNfasGroupMember->getInterfaceMember().isNull()", logger,
                     TELVARO_PSTN_HERE))
        return false;
    const char* szUniqueId = hSpan->getUniqueId(false);
    if (!szUniqueId) return false;
    const std::uint64_t uiNfasInterfaceID = in_hNfasGroupMember->getNfasInterfaceID();
    // Two members may not share an NFAS interface id. For example, adding id 2 while another
    // member already uses 2 logs both span ids and fails.
    for (const MemberEntry& entry : m_vecMembers) {
        if (entry.second->getNfasInterfaceID() != uiNfasInterfaceID) continue;
        logModelLine(logger, ERROR_LOG_LEVEL, TELVARO_PSTN_HERE, [&](std::ostream& out) {
            out << "failed to insert the interface " << szUniqueId << " in NFAS group " << getID()
                << " because the NfasInterfaceID=" << uiNfasInterfaceID << " is already used by interface "
                << entry.first;
        });
        return false;
    }
    const std::string strKey(szUniqueId);
    // The map keys span ids to positions in m_vecMembers, so a span already in the group is found
    // without a scan and refused.
    if (m_mapMemberIndex.find(strKey) != m_mapMemberIndex.end()) {
        logModelLine(logger, ERROR_LOG_LEVEL, TELVARO_PSTN_HERE, [&](std::ostream& out) {
            out << "interface " << strKey << " is already associated with NFAS group " << getID();
        });
        return false;
    }
    // The vector keeps insertion order, and the map stores the new entry's index, size() - 1, so
    // the third member gets index 2. Both must change together for findMember to stay consistent.
    m_vecMembers.emplace_back(strKey, in_hNfasGroupMember);
    m_mapMemberIndex.emplace(strKey, m_vecMembers.size() - 1);
    logModelLine(logger, DEBUG_LOG_LEVEL, TELVARO_PSTN_HERE, [&](std::ostream& out) {
        out << "associated interface= " << strKey << " with ISDN Nfas config " << getID();
    });
    return true;
}

// Returns the member's index, or m_vecMembers.size() when the span is not found. With three
// members, a miss returns 3.
std::size_t IsdnNfasConfig::findMember(const std::string& in_strInterfaceUniqueId) const {
    const auto ite = m_mapMemberIndex.find(in_strInterfaceUniqueId);
    return ite == m_mapMemberIndex.end() ? m_vecMembers.size() : ite->second;
}

bool IsdnNfasConfig::isAppliedToInterface(const char* in_szInterfaceuniqueId) const {
    if (!modelAssert(in_szInterfaceuniqueId != nullptr, "in_szInterfaceuniqueId != NULL", *fileScopeLogger(),
                     TELVARO_PSTN_HERE))
        return false;
    // Unlike findMember, this reads each member's span id afresh and compares strings. Members
    // whose span is null or has no id are skipped.
    for (const MemberEntry& entry : m_vecMembers) {
        const TSHandle<DigitalInterfaceConfig>& hSpan = entry.second->getInterfaceMember();
        const char* szUniqueId = hSpan.isNull() ? nullptr : hSpan->getUniqueId(false);
        if (szUniqueId && std::strcmp(szUniqueId, in_szInterfaceuniqueId) == 0) return true;
    }
    return false;
}

// Computed on the first call and cached after that, so members added later are not seen. The
// result is true if any member's D-channel mode is ePRIMARY.
bool IsdnNfasConfig::hasPrimaryDChannel() {
    if (m_bPrimaryDChannelComputed) return m_bPrimaryDChannel;
    m_bPrimaryDChannel = false;
    m_bPrimaryDChannelComputed = true;
    for (const MemberEntry& entry : m_vecMembers) {
        if (entry.second->getDChannelMode() == IsdnNfasGroupMemberConfig::ePRIMARY) {
            m_bPrimaryDChannel = true;
            break;
        }
    }
    return m_bPrimaryDChannel;
}

} // namespace Pstn
} // namespace Telvaro
