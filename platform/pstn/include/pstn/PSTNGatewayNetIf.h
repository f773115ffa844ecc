// The network interface of a gateway as its PSTN channels see it: the one
// event input through which a channel hands over its reports and its own
// channel events, and the timer scheduler of the channels' state machines.
//
// The event input may be called from any thread (a media detector reports
// on its own); the network interface gives a channel its events, commands
// and timer expiries on one thread, never two at a time, and never from
// inside one of that channel's reports.
#ifndef PSTN_PSTNGATEWAYNETIF_H
#define PSTN_PSTNGATEWAYNETIF_H

#include <pstn/PSTNEvent.h>

#include <telvaro/EventProcessor.h>
#include <telvaro/TimerScheduler.h>

namespace Telvaro {

class PSTNGatewayNetIfImpl : public virtual EventProcessor<PSTNEvent>, public virtual TimerScheduler {
public:
    ~PSTNGatewayNetIfImpl() override {}
    // The event input.  The caller keeps its event: a network interface
    // that keeps it longer takes a clone.  The answer is not used.
    bool processEvent(const PSTNEvent& in_event) override = 0;
};

} // namespace Telvaro

#endif
