// The call-control half of the PSTN configuration: channel groups, the ISDN
// call control and the analog call control.
#ifndef TELVARO_PSTN_CALLCONTROLCONFIG_H
#define TELVARO_PSTN_CALLCONTROLCONFIG_H

#include <telvaro/Handle.h>
#include <telvaro/MemAllocator.h>
#include <telvaro/Object.h>
#include <telvaro/pstn/ChannelGroupConfig.h>

#include <map>
#include <string>

namespace Telvaro {
namespace Pstn {

class IsdnConfig;
class AnalogCallControlConfig;

class CallControlConfig : public virtual Object {
public:
    TELVARO_CLASS_MEM_ALLOCATOR("CallControlConfig")

    typedef std::map<std::string, TSHandle<ChannelGroupConfig>> ChannelGroupConfigMap;

    CallControlConfig();
    ~CallControlConfig() override;

    // Take ownership and replace the configuration held; null is refused.
    bool setIsdnConfig(IsdnConfig* pIsdnConfig);
    bool setAnalogConfig(AnalogCallControlConfig* pAnalogConfig);
    const TSHandle<IsdnConfig>& getIsdnConfig() const { return m_hIsdnConfig; }
    const TSHandle<AnalogCallControlConfig>& getAnalogConfig() const { return m_hAnalogConfig; }

    // Files the group under its ID (exact, case-sensitive); a duplicate ID
    // is refused and the offered group deleted.
    bool addChannelGroupConfig(ChannelGroupConfig* in_pNewChannelGroupConfig);
    // Null when absent (after an ERROR line).
    TSHandle<ChannelGroupConfig> getChannelGroupConfig(const char* in_szID) const;
    const ChannelGroupConfigMap& getChannelGroupConfigs() const { return m_mapChannelGroupConfigs; }

private:
    CallControlConfig(const CallControlConfig&) = delete;
    CallControlConfig& operator=(const CallControlConfig&) = delete;

    // Destroyed in reverse: the analog call control, the ISDN call control,
    // then the channel groups.
    ChannelGroupConfigMap m_mapChannelGroupConfigs;
    TSHandle<IsdnConfig> m_hIsdnConfig;
    TSHandle<AnalogCallControlConfig> m_hAnalogConfig;
};

} // namespace Pstn
} // namespace Telvaro

#endif
