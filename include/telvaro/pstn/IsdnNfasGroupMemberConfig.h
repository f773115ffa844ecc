// One span of an NFAS group: its NFAS interface ID and the role of its
// D-channel.  Complete it (ID, mode, then setInterfaceMember) before adding
// it to its group.
#ifndef TELVARO_PSTN_ISDNNFASGROUPMEMBERCONFIG_H
#define TELVARO_PSTN_ISDNNFASGROUPMEMBERCONFIG_H

#include <telvaro/Handle.h>
#include <telvaro/MemAllocator.h>
#include <telvaro/Object.h>

#include <cstdint>

namespace Telvaro {
namespace Pstn {

class DigitalInterfaceConfig;

class IsdnNfasGroupMemberConfig : public virtual Object {
public:
    TELVARO_CLASS_MEM_ALLOCATOR("IsdnNfasGroupMemberConfig")

    // Stored values are compared as numbers by the users of the model.
    enum DChannelMode : std::int32_t { eDISABLED = 1, ePRIMARY = 2, eBACKUP = 3 };

    IsdnNfasGroupMemberConfig();
    ~IsdnNfasGroupMemberConfig() override;

    // Shares the span.  Refused: a null handle; PRIMARY or BACKUP on a span
    // without a D-channel; DISABLED on a span with one.
    bool setInterfaceMember(TSHandle<DigitalInterfaceConfig> in_hInterfaceConfig);
    const TSHandle<DigitalInterfaceConfig>& getInterfaceMember() const { return m_hInterfaceMember; }

    std::uint64_t getNfasInterfaceID() const { return m_uiNfasInterfaceID; }
    void setNfasInterfaceID(std::uint64_t in_uiNfasInterfaceID) { m_uiNfasInterfaceID = in_uiNfasInterfaceID; }
    DChannelMode getDChannelMode() const { return m_eDChannelMode; }
    void setDChannelMode(DChannelMode in_eDChannelMode) { m_eDChannelMode = in_eDChannelMode; }

private:
    IsdnNfasGroupMemberConfig(const IsdnNfasGroupMemberConfig&) = delete;
    IsdnNfasGroupMemberConfig& operator=(const IsdnNfasGroupMemberConfig&) = delete;

    TSHandle<DigitalInterfaceConfig> m_hInterfaceMember;
    std::uint64_t m_uiNfasInterfaceID;
    DChannelMode m_eDChannelMode;
};

} // namespace Pstn
} // namespace Telvaro

#endif
