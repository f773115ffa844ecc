// Where a board channel's ISDN progress indicator tells the network of
// in-band tones, set from the ISDN group's configuration.
#ifndef NETIF_KORVANIPROGRTONEINDICATIONCHANNELIMPL_H
#define NETIF_KORVANIPROGRTONEINDICATIONCHANNELIMPL_H

#include <pstn/PSTNChannelMixins.h>

#include <telvaro/MemAllocator.h>
#include <telvaro/pstn/IsdnCommonConfig.h>

namespace Telvaro {

class KorvaniProgrToneIndicationChannelImpl : public PSTNInBandTonesGenerationISDNProgressIndicator {
public:
    TELVARO_CLASS_MEM_ALLOCATOR("KorvaniProgrToneIndicationChannelImpl")

    // Both (3).
    KorvaniProgrToneIndicationChannelImpl();
    ~KorvaniProgrToneIndicationChannelImpl() override;

    // "ALERTING" gives 1, "PROGRESS" 2, "BOTH" 3; another value fails an
    // assertion, keeps the mode and gives false.  The mode held afterwards
    // is logged at DEBUG in every case.
    bool setInBandProgressTonesIndicatorModeFromPstnConfig(const Pstn::IsdnCommonConfig& in_config);
};

} // namespace Telvaro

#endif
