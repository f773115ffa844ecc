// A FAS group: one set of ISDN settings applied to spans that each carry
// their own D-channel.
#ifndef TELVARO_PSTN_ISDNFASCONFIG_H
#define TELVARO_PSTN_ISDNFASCONFIG_H

#include <telvaro/Handle.h>
#include <telvaro/pstn/IsdnCommonConfig.h>

#include <vector>

namespace Telvaro {
namespace Pstn {

class DigitalInterfaceConfig;

class IsdnFasConfig : public IsdnCommonConfig {
public:
    TELVARO_CLASS_MEM_ALLOCATOR("IsdnFasConfig")

    typedef std::vector<TSHandle<DigitalInterfaceConfig>> DigitalInterfaceVector;

    IsdnFasConfig();
    ~IsdnFasConfig() override;

    // Applies the group to a span (shared, in order, no duplicate check).
    // Refused: a null handle, a span without a D-channel.
    bool addApplyToDigitalInterface(TSHandle<DigitalInterfaceConfig> in_hDigitalInterface);
    // Each span in order; false at the first refusal (those before stay).
    bool addApplyToDigitalInterfaceVector(const DigitalInterfaceVector& in_vecDigitalInterface);
    const DigitalInterfaceVector& getApplyToDigitalInterfaces() const { return m_vecApplyToDigitalInterfaces; }

    // One applied span has exactly this long unique id.
    bool isAppliedToInterface(const char* in_szInterfaceuniqueId) const;

private:
    DigitalInterfaceVector m_vecApplyToDigitalInterfaces;
};

} // namespace Pstn
} // namespace Telvaro

#endif
