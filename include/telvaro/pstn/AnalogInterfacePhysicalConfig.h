// Physical configuration of analog lines: the country (line standard).
#ifndef TELVARO_PSTN_ANALOGINTERFACEPHYSICALCONFIG_H
#define TELVARO_PSTN_ANALOGINTERFACEPHYSICALCONFIG_H

#include <telvaro/LimitedObjPtr.h>
#include <telvaro/pstn/Country.h>
#include <telvaro/pstn/InterfacePhysicalConfig.h>

#include <vector>

namespace Telvaro {
namespace Pstn {

class AnalogInterfaceConfig;

class AnalogInterfacePhysicalConfig : public InterfacePhysicalConfig {
public:
    TELVARO_CLASS_MEM_ALLOCATOR("AnalogInterfacePhysicalConfig")

    typedef std::vector<LimitedObjPtr<const AnalogInterfaceConfig>> AppliedAnalogInterfaceVector;

    AnalogInterfacePhysicalConfig();
    ~AnalogInterfacePhysicalConfig() override;

    const Country& getVariant() const { return m_variant; }
    void setVariant(const Country& in_variant) { m_variant = in_variant; }

    // Records a line (of a board) this configuration applies to, in order;
    // no duplicate check.  A null line or one without a board is refused.
    bool addApplyToAnalogInterface(const LimitedObjPtr<const AnalogInterfaceConfig>& in_pAnalogInterface);
    const AppliedAnalogInterfaceVector& getAppliedAnalogInterfaces() const { return m_vecAppliedAnalogInterfaces; }

private:
    Country m_variant;
    AppliedAnalogInterfaceVector m_vecAppliedAnalogInterfaces;
};

} // namespace Pstn
} // namespace Telvaro

#endif
