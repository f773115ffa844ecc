// The board media engine and the plug-in entry (see the header).
#include "KorvaniMediaEngine.h"

#include <korvani/Korvani.h>

#include <telvaro/Assertion.h>
#include <telvaro/Logger.h>
#include <telvaro/pstn/AnalogInterfaceConfig.h>
#include <telvaro/pstn/AnalogInterfacePhysicalConfig.h>
#include <telvaro/pstn/AudioConfig.h>
#include <telvaro/pstn/DigitalInterfaceConfig.h>
#include <telvaro/pstn/DigitalInterfacePhysicalConfig.h>
#include <telvaro/pstn/InterfacePhysicalConfig.h>

#include <set>
#include <string>
#include <vector>

// Builds the board media engine, the plug-in's entry point and its tone-detector preload. The
// constructor gives the engine's task manager the board library's task and then the media
// library's task, and any refusal sets a flag that LoadMethod reads. configure_i collects the
// distinct tone-set names from every span and analog B-channel the board manager reports, using
// toneSetOf to walk each interface's configuration chain, and then asks the tone-detector factory
// for one detector per name. LoadMethod creates the engine, stores it for the caller and then
// configures it.
TELVARO_FILE_SCOPE_LOGGER("voxmantle.media.korvani.engine")

namespace Telvaro {

namespace {

// The tone-set name of an interface: its configuration, that one's physical
// configuration, its audio configuration and the tone set named there; false
// when a link of the chain is missing.
bool toneSetOf(const TSHandle<Pstn::InterfaceConfig>& in_hInterface, std::string& out_strName) {
    // A null handle answers false before out_strName is touched, so the caller's string keeps its
    // old value.
    if (in_hInterface.isNull()) return false;
    const Pstn::InterfacePhysicalConfig* pPhysical = nullptr;
    // Only digital and analog interface configurations are examined; any other kind leaves
    // pPhysical null, and the function answers false.
    if (auto* pDigital = dynamic_cast<const Pstn::DigitalInterfaceConfig*>(&*in_hInterface)) {
        if (!pDigital->getPhysicalConfig().isNull()) pPhysical = &*pDigital->getPhysicalConfig();
    } else if (auto* pAnalog = dynamic_cast<const Pstn::AnalogInterfaceConfig*>(&*in_hInterface)) {
        if (!pAnalog->getPhysicalConfig().isNull()) pPhysical = &*pAnalog->getPhysicalConfig();
    }
    if (pPhysical == nullptr || pPhysical->getAudioConfig().isNull()) return false;
    out_strName = pPhysical->getAudioConfig()->getToneSetName();
    return true;
}

} // namespace

KorvaniMediaEngine::KorvaniMediaEngine() : Media::Host::HostMediaEngine<KorvaniMediaEndpoint>("KorvaniMediaEngine") {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "KorvaniMediaEngine::KorvaniMediaEngine");
    setLogger(LoggingIdLogger(fileScopeLogger()->getName()));
    auto hBoardTask = KorvaniBoardManager::getInstance().getManageableTask();
    // A null task handle is still passed, with an empty name, so addTask's answer alone decides
    // whether the engine counts the task as refused.
    if (!addTask(hBoardTask, hBoardTask.isNull() ? "" : hBoardTask->getTaskName())) {
        m_bTaskRefused = true;
        Assertion(false, "addTask( KorvaniBoardManager::getInstance().getManageableTask() )", m_logger, __FILE__,
                  __LINE__);
    }
    // Added after the board task; a refusal here also sets m_bTaskRefused, so either failure makes
    // LoadMethod answer -1.
    auto hMediaTask = MediaEngineImplNoT::getTaskHandle();
    if (!addTask(hMediaTask, hMediaTask.isNull() ? "" : hMediaTask->getTaskName())) {
        m_bTaskRefused = true;
        Assertion(false, "addTask( MediaEngineImplNoT::getTaskHandle() )", m_logger, __FILE__, __LINE__);
    }
}

KorvaniMediaEngine::~KorvaniMediaEngine() {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "KorvaniMediaEngine::~KorvaniMediaEngine");
}

bool KorvaniMediaEngine::configure_i(const ROConfiguration&) {
    TELVARO_LOG_DEBUG(m_logger, "preloading tone detectors...");
    // The set removes duplicates, so two spans and an analog line that all name the same tone set
    // lead to one detector request.
    std::set<std::string> setNames;
    KorvaniBoardManager& manager = KorvaniBoardManager::getInstance();
    std::vector<TSHandle<KorvaniSpan>> vecSpans;
    // If the span list cannot be read, configuration stops at once and the analog lines are not
    // examined.
    if (!manager.getSpans(vecSpans)) {
        TELVARO_LOG_ERROR(m_logger,
                          "can't retrieve digital interfaces to preload the tone detects required by those interfaces");
        return false;
    }
    for (const auto& hSpan : vecSpans) {
        TSHandle<Pstn::InterfaceConfig> hInterface;
        std::string strName;
        // A span without an interface configuration or without a tone set is skipped without
        // error; only a failure to list spans or lines fails.
        if (!hSpan.isNull() && hSpan->getInterfaceConfig(hInterface) && toneSetOf(hInterface, strName))
            setNames.insert(strName);
    }
    std::vector<TSHandle<KorvaniAnalogBChannel>> vecAnalog;
    if (!manager.getAnalogBChannels(vecAnalog)) {
        TELVARO_LOG_ERROR(m_logger,
                          "can't retrieve analog interfaces to preload the tone detects required by those interfaces");
        return false;
    }
    for (const auto& hChannel : vecAnalog) {
        TSHandle<Pstn::InterfaceConfig> hInterface;
        std::string strName;
        if (!hChannel.isNull() && hChannel->getInterfaceConfig(hInterface) && toneSetOf(hInterface, strName))
            setNames.insert(strName);
    }
    for (const std::string& strName : setNames) {
        TELVARO_LOG_DEBUG(m_logger, "preloading tone detector for country: " << strName);
        // When there is no factory the handle stays null, and this reports the same error as a
        // refused tone set.
        Media::Host::ToneDetectorSource* pFactory = getToneDetectorFactory();
        Media::Host::ToneDetectorHandle hDetector;
        if (pFactory != nullptr) hDetector = pFactory->newToneDetector(strName.c_str());
        if (hDetector.isNull()) {
            TELVARO_LOG_ERROR(m_logger, "failed to preload tone detector for country: " << strName);
            return false;
        }
        // Released at once: the detector waits in the factory's pool.
    }
    return true;
}

} // namespace Telvaro

extern "C" __attribute__((visibility("default"))) int LoadMethod(
    Telvaro::MediaEngine** out_ppEngine, const Telvaro::TSHandle<Telvaro::ROConfiguration>& in_hConfig) {
    // With a null output pointer no engine is created.
    if (out_ppEngine == nullptr) return -1;
    Telvaro::KorvaniMediaEngine* pEngine = new Telvaro::KorvaniMediaEngine();
    *out_ppEngine = pEngine;
    // Configuration runs even when a task was refused; the two outcomes are combined only in the
    // return value.
    const bool bConfigured = (*out_ppEngine)->configure(in_hConfig);
    // An engine without one of its two tasks cannot run as it should.
    return bConfigured && !pEngine->wasTaskRefused() ? 0 : -1;
}
