// Call handling of FXS lines: disconnect supervision and the lines it
// applies to.
#ifndef TELVARO_PSTN_ANALOGFXSCONFIG_H
#define TELVARO_PSTN_ANALOGFXSCONFIG_H

#include <telvaro/Handle.h>
#include <telvaro/pstn/AnalogCallControlCommonConfig.h>

#include <vector>

namespace Telvaro {
namespace Pstn {

class AnalogInterfaceConfig;
class AnalogDisconnectSupervisionConfig;

class AnalogFxsConfig : public AnalogCallControlCommonConfig {
public:
    TELVARO_CLASS_MEM_ALLOCATOR("AnalogFxsConfig")

    typedef std::vector<TSHandle<AnalogInterfaceConfig>> AnalogInterfaceVector;

    AnalogFxsConfig();
    ~AnalogFxsConfig() override;

    // Takes ownership and replaces the object held; a null pointer raises an
    // assertion and leaves the handle null.
    void setDisconnectSupervisionConfig(AnalogDisconnectSupervisionConfig* pDiscConfig);
    const TSHandle<AnalogDisconnectSupervisionConfig>& getDisconnectSupervisionConfig() const {
        return m_hDisconnectSupervision;
    }

    // As AnalogFxoConfig.
    bool addApplyToAnalogInterface(TSHandle<AnalogInterfaceConfig> in_hAnalogInterface);
    bool addApplyToAnalogInterfaceVector(const AnalogInterfaceVector& in_vecAnalogInterface);
    const AnalogInterfaceVector& getApplyToAnalogInterfaces() const { return m_vecApplyToAnalogInterfaces; }
    bool isAppliedToInterface(const char* in_szInterfaceuniqueId) const;

private:
    AnalogInterfaceVector m_vecApplyToAnalogInterfaces;
    TSHandle<AnalogDisconnectSupervisionConfig> m_hDisconnectSupervision;
};

} // namespace Pstn
} // namespace Telvaro

#endif
