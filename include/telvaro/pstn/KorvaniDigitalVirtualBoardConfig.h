// A Korvani virtual digital board; its spans are
// KorvaniDigitalVirtualInterfaceConfig objects.
#ifndef TELVARO_PSTN_KORVANIDIGITALVIRTUALBOARDCONFIG_H
#define TELVARO_PSTN_KORVANIDIGITALVIRTUALBOARDCONFIG_H

#include <telvaro/pstn/DigitalBoardConfig.h>
#include <telvaro/pstn/KorvaniDigitalVirtualInterfaceConfig.h>

namespace Telvaro {
namespace Pstn {

class KorvaniDigitalVirtualBoardConfig : public DigitalBoardConfig {
public:
    TELVARO_CLASS_MEM_ALLOCATOR("KorvaniDigitalVirtualBoardConfig")

    KorvaniDigitalVirtualBoardConfig();
    ~KorvaniDigitalVirtualBoardConfig() override;
};

} // namespace Pstn
} // namespace Telvaro

#endif
