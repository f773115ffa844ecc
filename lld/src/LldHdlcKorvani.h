// The HDLC driver of a digital span's D-channel: received frames go into
// stack buffers and to layer 2, layer 2's data requests go to the board;
// the management entity's line status becomes PH_AI / PH_DI.
#ifndef LLD_LLDHDLCKORVANI_H
#define LLD_LLDHDLCKORVANI_H

#include "LldHdlc.h"

#include <telvaro/Handle.h>
#include <telvaro/LoggingIdLogger.h>
#include <telvaro/MemAllocator.h>
#include <telvaro/ObjectWithLogger.h>
#include <telvaro/pstn/CallControlConfig.h>
#include <telvaro/pstn/InterfaceConfig.h>

#include <korvani/Korvani.h>

#include <atomic>
#include <mutex>

namespace Telvaro {

class LldHdlcKorvani : public LldHdlc,
                       public KorvaniSpan::AlarmsObserver,
                       public KorvaniDChannel::ReceiveDataObserver,
                       public ObjectWithLoggerImpl {
public:
    TELVARO_CLASS_MEM_ALLOCATOR("LldHdlcKorvani")

    LldHdlcKorvani(unsigned char in_ucInterface, unsigned char in_ucChannel);
    ~LldHdlcKorvani() override;

    Lld::Class getClass() const override { return Lld::HDLC_CLASS; }
    bool start() override;
    bool stop() override;
    unsigned int getTypeId() const override { return 0x30F8; }
    void setup() override;
    void teardown() override;
    int getServiceType() override;
    bool onReceivedData(const unsigned char* in_pData, unsigned long in_ulLength) override;
    void fromL2Cmd(l2_lld_cmds& inout_cmd) override;
    void toL2Msg(lld_l2_msg& inout_msg) override;
    void fromMeCmd(me_lld_cmds& inout_cmd) override;
    void toMeCmd(me_lld_cmds& inout_cmd) override;
    bool onReceivedAlarms(const KorvaniSpan::Stats& in_stats) override;

    bool configure(const Pstn::InterfaceConfig& in_config, const TSHandle<Pstn::CallControlConfig>& in_hCallControl);
    bool isSpanInService() const { return m_bSpanInService.load(); }
    bool isSetupDone() const { return m_bSetupDone.load(); }

private:
    void getHandles(TSHandle<KorvaniSpan>& out_hSpan, TSHandle<KorvaniDChannel>& out_hDChannel);

    // The handles are taken at start and dropped at stop (the manager's
    // thread) while the board and layer-2 threads read them.
    mutable std::mutex m_handleMutex;
    TSHandle<KorvaniSpan> m_pSpan;
    TSHandle<KorvaniDChannel> m_pDChannel;
    std::atomic<bool> m_bSpanInService;
    std::atomic<bool> m_bSetupDone;
};

} // namespace Telvaro

#endif
