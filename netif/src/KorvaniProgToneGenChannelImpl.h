// The in-band progress-tone generation mode of a board channel, set from
// the ISDN group's configuration.
#ifndef NETIF_KORVANIPROGTONEGENCHANNELIMPL_H
#define NETIF_KORVANIPROGTONEGENCHANNELIMPL_H

#include <pstn/PSTNChannelMixins.h>

#include <telvaro/MemAllocator.h>
#include <telvaro/pstn/IsdnCommonConfig.h>

namespace Telvaro {

class KorvaniProgToneGenChannelImpl : public PSTNProgrToneGenChannelImpl {
public:
    TELVARO_CLASS_MEM_ALLOCATOR("KorvaniProgToneGenChannelImpl")

    // As needed (2).
    KorvaniProgToneGenChannelImpl();
    ~KorvaniProgToneGenChannelImpl() override;

    // "NEVER" gives 1, "ALWAYS" 0, "AS-NEEDED" 2; another value fails an
    // assertion, keeps the mode and gives false.  The mode held afterwards
    // is logged at DEBUG in every case.
    bool setInBandProgressTonesGenerationModeFromPstnConfig(const Pstn::IsdnCommonConfig& in_config);
};

} // namespace Telvaro

#endif
