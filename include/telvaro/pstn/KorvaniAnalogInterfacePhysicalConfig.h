// Physical configuration of analog interfaces of Korvani boards; its audio
// configuration is a KorvaniAudioConfig.
#ifndef TELVARO_PSTN_KORVANIANALOGINTERFACEPHYSICALCONFIG_H
#define TELVARO_PSTN_KORVANIANALOGINTERFACEPHYSICALCONFIG_H

#include <telvaro/pstn/AnalogInterfacePhysicalConfig.h>

namespace Telvaro {
namespace Pstn {

class KorvaniAnalogInterfacePhysicalConfig : public AnalogInterfacePhysicalConfig {
public:
    TELVARO_CLASS_MEM_ALLOCATOR("KorvaniAnalogInterfacePhysicalConfig")

    KorvaniAnalogInterfacePhysicalConfig();
    ~KorvaniAnalogInterfacePhysicalConfig() override;
};

} // namespace Pstn
} // namespace Telvaro

#endif
