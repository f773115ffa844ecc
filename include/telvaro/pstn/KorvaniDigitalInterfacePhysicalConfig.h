// Physical configuration of digital interfaces of Korvani boards; its audio
// configuration is a KorvaniAudioConfig.
#ifndef TELVARO_PSTN_KORVANIDIGITALINTERFACEPHYSICALCONFIG_H
#define TELVARO_PSTN_KORVANIDIGITALINTERFACEPHYSICALCONFIG_H

#include <telvaro/pstn/DigitalInterfacePhysicalConfig.h>

namespace Telvaro {
namespace Pstn {

class KorvaniDigitalInterfacePhysicalConfig : public DigitalInterfacePhysicalConfig {
public:
    TELVARO_CLASS_MEM_ALLOCATOR("KorvaniDigitalInterfacePhysicalConfig")

    KorvaniDigitalInterfacePhysicalConfig();
    ~KorvaniDigitalInterfacePhysicalConfig() override;
};

} // namespace Pstn
} // namespace Telvaro

#endif
