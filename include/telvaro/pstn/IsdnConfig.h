// The ISDN call control: FAS and NFAS groups, each kind by its own ID.
#ifndef TELVARO_PSTN_ISDNCONFIG_H
#define TELVARO_PSTN_ISDNCONFIG_H

#include <telvaro/Handle.h>
#include <telvaro/MemAllocator.h>
#include <telvaro/Object.h>

#include <cstdint>
#include <map>

namespace Telvaro {
namespace Pstn {

class IsdnFasConfig;
class IsdnNfasConfig;

class IsdnConfig : public virtual Object {
public:
    TELVARO_CLASS_MEM_ALLOCATOR("IsdnConfig")

    typedef std::map<std::uint32_t, TSHandle<IsdnFasConfig>> FasConfigMap;
    typedef std::map<std::uint32_t, TSHandle<IsdnNfasConfig>> NfasConfigMap;

    IsdnConfig();
    ~IsdnConfig() override;

    // Take ownership; a duplicate ID (within the kind) is refused and the
    // offered group deleted.
    bool addFasConfig(IsdnFasConfig* pFasConfig);
    bool addNfasConfig(IsdnNfasConfig* pNFasConfig);
    const FasConfigMap& getFasConfigs() const { return m_mapFasConfigs; }
    const NfasConfigMap& getNfasConfigs() const { return m_mapNfasConfigs; }

    // Some FAS group, then some NFAS group (each in ascending ID order)
    // applies to the span with this long unique id.
    bool hasIsdnCallControlConfig(const char* in_szInterfaceUniqueId) const;

private:
    IsdnConfig(const IsdnConfig&) = delete;
    IsdnConfig& operator=(const IsdnConfig&) = delete;

    // Destroyed in reverse: NFAS groups, then FAS groups.
    FasConfigMap m_mapFasConfigs;
    NfasConfigMap m_mapNfasConfigs;
};

} // namespace Pstn
} // namespace Telvaro

#endif
