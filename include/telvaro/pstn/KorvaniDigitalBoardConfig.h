// A Korvani digital board; its spans are KorvaniDigitalInterfaceConfig
// objects, at most one of them its primary clock reference.
#ifndef TELVARO_PSTN_KORVANIDIGITALBOARDCONFIG_H
#define TELVARO_PSTN_KORVANIDIGITALBOARDCONFIG_H

#include <telvaro/pstn/DigitalBoardConfig.h>
#include <telvaro/pstn/KorvaniDigitalInterfaceConfig.h>

namespace Telvaro {
namespace Pstn {

class KorvaniDigitalBoardConfig : public DigitalBoardConfig {
public:
    TELVARO_CLASS_MEM_ALLOCATOR("KorvaniDigitalBoardConfig")

    KorvaniDigitalBoardConfig();
    ~KorvaniDigitalBoardConfig() override;

    // The first span (in ascending ID order) marked as primary clock
    // reference; null when none is marked.  A span of another kind met on
    // the way raises the assertion "!hInterface.isNull()" and gives null.
    TSHandle<KorvaniDigitalInterfaceConfig> getPrimaryClockReferenceInterfaceConfig() const;
};

} // namespace Pstn
} // namespace Telvaro

#endif
