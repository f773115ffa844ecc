// An analog line (FXO or FXS) of an analog board.
#ifndef TELVARO_PSTN_ANALOGINTERFACECONFIG_H
#define TELVARO_PSTN_ANALOGINTERFACECONFIG_H

#include <telvaro/Handle.h>
#include <telvaro/pstn/InterfaceConfig.h>

#include <cstdint>

namespace Telvaro {
namespace Pstn {

class AnalogInterfacePhysicalConfig;

class AnalogInterfaceConfig : public InterfaceConfig {
public:
    TELVARO_CLASS_MEM_ALLOCATOR("AnalogInterfaceConfig")

    // Stored values are compared as numbers by the users of the model.
    enum AnalogType : std::int32_t { eFXO = 1, eFXS = 2 };

    AnalogInterfaceConfig();
    ~AnalogInterfaceConfig() override;

    // "b<board>ai<id>" or "b<board>(<board name>)ai<id>(<name>)".
    const char* getUniqueId(bool in_bShort) const override;

    AnalogType getType() const { return m_eType; }
    void setType(AnalogType in_eType) { m_eType = in_eType; }

    // Shares the physical configuration once: a null handle or a second
    // call (even with the handle already held) is refused.
    bool setPhysicalConfig(const TSHandle<AnalogInterfacePhysicalConfig>& in_hPhysicalConfig);
    const TSHandle<AnalogInterfacePhysicalConfig>& getPhysicalConfig() const { return m_hPhysicalConfig; }

private:
    TSHandle<AnalogInterfacePhysicalConfig> m_hPhysicalConfig;
    AnalogType m_eType;
};

} // namespace Pstn
} // namespace Telvaro

#endif
