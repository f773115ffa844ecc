// The NI driver of a digital span: follows the span's alarm reports and
// tells the kit's management entity when layer 1 comes up (MPH_AI) or goes
// down (MPH_DI); answers the ME's NI commands.
#ifndef LLD_LLDNIKORVANI_H
#define LLD_LLDNIKORVANI_H

#include "LldNi.h"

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

class LldNiKorvani : public virtual LldNi, public KorvaniSpan::AlarmsObserver, public ObjectWithLoggerImpl {
public:
    TELVARO_CLASS_MEM_ALLOCATOR("LldNiKorvani")

    explicit LldNiKorvani(unsigned short in_usInterface);
    ~LldNiKorvani() override;

    bool onReceivedAlarms(const KorvaniSpan::Stats& in_stats) override;
    void setup() override;
    void fromMeCmd(me_lld_cmds& inout_cmd) override;
    void toMeCmd(me_lld_cmds& inout_cmd) override;
    Lld::Class getClass() const override { return Lld::NI_CLASS; }
    unsigned int getTypeId() const override { return 0x51F0; }
    bool start() override;
    bool stop() override;

    bool configure(const Pstn::InterfaceConfig& in_config, const TSHandle<Pstn::CallControlConfig>& in_hCallControl);
    void ActivateLayer2();
    void DeActivateLayer2();

    unsigned char getInterfaceType() const { return m_ucInterfaceType.load(); }

private:
    void reportLayer1(unsigned char in_ucMePrim, unsigned char in_ucL2Prim, const char* in_szMeText,
                      const char* in_szL2Text);
    void releaseSpan();

    unsigned short m_usInterface;
    std::mutex m_spanMutex;  // m_pSpan: setup and stop (kit threads) against alarm reports
    TSHandle<KorvaniSpan> m_pSpan;
    std::atomic<unsigned char> m_ucInterfaceType;
    cas_abcd_bits m_casBits;
};

} // namespace Telvaro

#endif
