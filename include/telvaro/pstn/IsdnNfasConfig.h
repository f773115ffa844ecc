// An NFAS group: several spans under one D-channel.  Members are kept in the
// order of addition with an index by their span's long unique id.
#ifndef TELVARO_PSTN_ISDNNFASCONFIG_H
#define TELVARO_PSTN_ISDNNFASCONFIG_H

#include <telvaro/Handle.h>
#include <telvaro/pstn/IsdnCommonConfig.h>

#include <cstddef>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace Telvaro {
namespace Pstn {

class IsdnNfasGroupMemberConfig;

class IsdnNfasConfig : public IsdnCommonConfig {
public:
    TELVARO_CLASS_MEM_ALLOCATOR("IsdnNfasConfig")

    // (long unique id of the member's span, member), in order of addition.
    typedef std::pair<std::string, TSHandle<IsdnNfasGroupMemberConfig>> MemberEntry;
    typedef std::vector<MemberEntry> MemberVector;

    IsdnNfasConfig();
    ~IsdnNfasConfig() override;

    // Shares a complete member.  Refused: a null handle or one without a
    // span, an NFAS interface ID already used in the group, a span already
    // in the group.
    bool addMemberInterface(const TSHandle<IsdnNfasGroupMemberConfig>& in_hNfasGroupMember);
    const MemberVector& getMembers() const { return m_vecMembers; }
    // The position of the member whose span has this long unique id, or
    // getMembers().size().
    std::size_t findMember(const std::string& in_strInterfaceUniqueId) const;

    // One member's span has exactly this long unique id.
    bool isAppliedToInterface(const char* in_szInterfaceuniqueId) const;

    // Computed on the first call (a member in PRIMARY mode) and kept: a
    // member added later does not change the answer.
    bool hasPrimaryDChannel();

private:
    MemberVector m_vecMembers;
    std::unordered_map<std::string, std::size_t> m_mapMemberIndex;
    bool m_bPrimaryDChannel;
    bool m_bPrimaryDChannelComputed;
};

} // namespace Pstn
} // namespace Telvaro

#endif
