// The board media engine: a host media engine over the board endpoints
// and an ordered task manager that runs the board library's task, then the
// media library's task.  Its configuration step preloads one tone detector
// per tone set the boards' interfaces use.  The plug-in's one entry point,
// LoadMethod, makes and configures it.
#ifndef VOXMANTLE_MEDIAENGINE_KORVANIMEDIAENGINE_H
#define VOXMANTLE_MEDIAENGINE_KORVANIMEDIAENGINE_H

#include "KorvaniMediaEndpoint.h"

#include <telvaro/MemAllocator.h>
#include <telvaro/media/host/HostMediaEngine.h>

namespace Telvaro {

class KorvaniMediaEngine : public Media::Host::HostMediaEngine<KorvaniMediaEndpoint> {
public:
    TELVARO_CLASS_MEM_ALLOCATOR("KorvaniMediaEngine")

    KorvaniMediaEngine();
    ~KorvaniMediaEngine() override;

    // Preloads the tone detectors; the configuration is not read.
    bool configure_i(const ROConfiguration& in_config) override;
    const char* getTaskName() const override { return "KorvaniMediaEngine"; }
    // True when the task manager refused the board library's task or the
    // media library's task at construction: LoadMethod then answers -1.
    bool wasTaskRefused() const { return m_bTaskRefused; }

private:
    bool m_bTaskRefused = false;
};

} // namespace Telvaro

// Makes the engine, stores it in *out_ppEngine (before configuring it) and
// configures it: 0, or -1 when configuration failed or a task of the engine
// was refused.  The caller owns the
// engine in both cases.
extern "C" int LoadMethod(Telvaro::MediaEngine** out_ppEngine,
                          const Telvaro::TSHandle<Telvaro::ROConfiguration>& in_hConfig);

#endif
