// The board media engine and the plug-in entry (see the header).
#include "KorvaniMediaEngine.h"

#include <korvani/Korvani.h>

#include <telvaro/Assertion.h>
#include <telvaro/Logger.h>

#include <set>
#include <string>
#include <vector>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.media.korvani.engine")

namespace Telvaro {

namespace {

// The tone-set name of a channel's audio configuration; false when a link
// of the chain is missing.
bool toneSetOf(const KorvaniBChannel& in_channel, std::string& out_strName) {
    LimitedObjPtr<const Pstn::KorvaniAudioConfig> pConfig;
    if (!in_channel.getAudioConfig(pConfig) || pConfig.isNull()) return false;
    out_strName = pConfig->getToneSetName();
    return true;
}

} // namespace

KorvaniMediaEngine::KorvaniMediaEngine() : Media::Host::HostMediaEngine<KorvaniMediaEndpoint>("KorvaniMediaEngine") {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "KorvaniMediaEngine::KorvaniMediaEngine");
    setLogger(LoggingIdLogger(fileScopeLogger()->getName()));
    auto hBoardTask = KorvaniBoardManager::getInstance().getManageableTask();
    if (hBoardTask.isNull() || !addTask(hBoardTask, hBoardTask->getTaskName())) {
        Assertion(false, "addTask( KorvaniBoardManager::getInstance().getManageableTask() )", m_logger, __FILE__,
                  __LINE__);
    }
    auto hMediaTask = MediaEngineImplNoT::getTaskHandle();
    if (hMediaTask.isNull() || !addTask(hMediaTask, hMediaTask->getTaskName())) {
        Assertion(false, "addTask( MediaEngineImplNoT::getTaskHandle() )", m_logger, __FILE__, __LINE__);
    }
}

KorvaniMediaEngine::~KorvaniMediaEngine() {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "KorvaniMediaEngine::~KorvaniMediaEngine");
}

bool KorvaniMediaEngine::configure_i(const ROConfiguration&) {
    TELVARO_LOG_DEBUG(m_logger, "preloading tone detectors...");
    std::set<std::string> setNames;
    KorvaniBoardManager& manager = KorvaniBoardManager::getInstance();
    std::vector<TSHandle<KorvaniSpan>> vecSpans;
    if (!manager.getSpans(vecSpans)) {
        TELVARO_LOG_ERROR(m_logger,
                          "can't retrieve digital interfaces to preload the tone detects required by those interfaces");
        return false;
    }
    for (const auto& hSpan : vecSpans) {
        TSHandle<KorvaniDigitalBChannel> hChannel;
        std::string strName;
        if (!hSpan.isNull() && hSpan->getBChannel(hChannel, 1) && toneSetOf(*hChannel, strName)) setNames.insert(strName);
    }
    std::vector<TSHandle<KorvaniAnalogBChannel>> vecAnalog;
    if (!manager.getAnalogBChannels(vecAnalog)) {
        TELVARO_LOG_ERROR(m_logger,
                          "can't retrieve analog interfaces to preload the tone detects required by those interfaces");
        return false;
    }
    for (const auto& hChannel : vecAnalog) {
        std::string strName;
        if (!hChannel.isNull() && toneSetOf(*hChannel, strName)) setNames.insert(strName);
    }
    for (const std::string& strName : setNames) {
        TELVARO_LOG_DEBUG(m_logger, "preloading tone detector for country: " << strName);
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
    if (out_ppEngine == nullptr) return -1;
    Telvaro::KorvaniMediaEngine* pEngine = new Telvaro::KorvaniMediaEngine();
    *out_ppEngine = pEngine;
    return (*out_ppEngine)->configure(in_hConfig) ? 0 : -1;
}
