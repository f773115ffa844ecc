// A T1/E1 span of a digital board.
#ifndef TELVARO_PSTN_DIGITALINTERFACECONFIG_H
#define TELVARO_PSTN_DIGITALINTERFACECONFIG_H

#include <telvaro/Handle.h>
#include <telvaro/pstn/InterfaceConfig.h>

namespace Telvaro {
namespace Pstn {

class DigitalInterfacePhysicalConfig;

class DigitalInterfaceConfig : public InterfaceConfig {
public:
    TELVARO_CLASS_MEM_ALLOCATOR("DigitalInterfaceConfig")

    DigitalInterfaceConfig();
    ~DigitalInterfaceConfig() override;

    // "b<board>di<id>" or "b<board>(<board name>)di<id>(<name>)".
    const char* getUniqueId(bool in_bShort) const override;

    // Shares the physical configuration once: a null handle or a second
    // call (even with the handle already held) is refused.
    bool setPhysicalConfig(const TSHandle<DigitalInterfacePhysicalConfig>& in_hPhysicalConfig);
    const TSHandle<DigitalInterfacePhysicalConfig>& getPhysicalConfig() const { return m_hPhysicalConfig; }

    // The span's physical configuration holds a D-channel with a channel
    // index other than 0.  Without a physical configuration: WARN, false.
    bool hasDChannel() const;

private:
    TSHandle<DigitalInterfacePhysicalConfig> m_hPhysicalConfig;
};

} // namespace Pstn
} // namespace Telvaro

#endif
