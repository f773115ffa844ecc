// The tone-detector factory as the engines' tone-detector source: an engine
// base that finds no source installed holds one of these, configured with
// the engine's configuration (the factory reads "voxmantle.media.tonePackage.file"
// and the tone database's keys from it, with the build's defaults), and its
// endpoints take their detectors from it.  A host that serves several
// engines from one factory makes one itself and installs it.
//
// Threads: the factory locks its own state; newToneDetector and the release
// of the detectors handed out may come from any thread.
#ifndef HOSTMEDIA_FACTORYTONEDETECTORSOURCE_H
#define HOSTMEDIA_FACTORYTONEDETECTORSOURCE_H

#include <hostmedia/HostMedia.h>

#include <telvaro/media/ToneDetectorFactory.h>

namespace Telvaro {
namespace Media {
namespace Host {

class FactoryToneDetectorSource : public ToneDetectorSource {
public:
    FactoryToneDetectorSource() {}
    ~FactoryToneDetectorSource() override {}
    FactoryToneDetectorSource(const FactoryToneDetectorSource&) = delete;
    FactoryToneDetectorSource& operator=(const FactoryToneDetectorSource&) = delete;

    // The factory's configure (false, logged by the factory, when the tone
    // package or the tone database cannot be set up).
    bool configure(const TSHandle<ROConfiguration>& in_hConfig) { return m_factory.configure(in_hConfig); }

    // Empty before a successful configure (the factory reports it).
    ToneDetectorHandle newToneDetector(const char* in_szToneSetName) override {
        return m_factory.newToneDetector(in_szToneSetName);
    }

    Telvaro::Media::ToneDetectorFactory& getFactory() { return m_factory; }

private:
    Telvaro::Media::ToneDetectorFactory m_factory;
};

} // namespace Host
} // namespace Media
} // namespace Telvaro

#endif
