// SimMediaEngine: an in-process media engine for tests and simulations.
//
// It hands out endpoints, endpoint processors, signal detectors and players
// that do no signal processing: they record what is asked of them (the
// journal), and a test makes the detectors report by injecting events
// (injectSignal), which reach every observer subscribed to that signal on a
// live detector of that endpoint, on the injecting thread (as events come
// from the media library's own thread).  Failures can be switched on per
// kind of object to exercise the callers' error paths.
//
// Thread safety: every operation may be called from any thread.  No lock of
// the engine or of a detector is held while an observer runs, so an
// observer may call back into its detector (stop detection, remove
// itself) from onEvent.
#ifndef MEDIA_SIMMEDIAENGINE_H
#define MEDIA_SIMMEDIAENGINE_H

#include <media/MediaEngine.h>
#include <media/SignalDetector.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Telvaro {

class SimMediaEngine : public MediaEngineGetEndpointImpl {
public:
    // One journal entry.
    struct Record {
        enum Kind {
            eENDPOINT,          // getEndpoint gave an endpoint
            eENDPOINT_CONFIG,   // an endpoint was configured (text: "record" when recording is on)
            ePROCESSOR,         // getEndpointProcessor gave a processor
            ePROCESSOR_DELETED, // a processor was deleted
            eDETECTOR,          // a processor gave a signal detector
            eDETECTOR_DELETED,
            eSTART_DETECTION,   // text: the signal
            eSTOP_DETECTION,    // text: the signal
            ePLAYER,
            ePLAY,              // text: the tone; ms: the duration
            eSTOP_PLAY,
            ePLAYER_DELETED,
            eRECORDING          // an endpoint was configured with recording on; text: directory
        };
        Kind eKind;
        std::string strEndpoint;
        std::string strCallId;
        std::string strText;
        unsigned long ulMs;
    };
    enum Failure { eFAIL_NONE = 0, eFAIL_ENDPOINT = 1, eFAIL_PROCESSOR = 2, eFAIL_DETECTOR = 4,
                   eFAIL_PLAYER = 8, eFAIL_PLAY = 16, eFAIL_ADD_OBSERVER = 32, eFAIL_START_DETECTION = 64 };

    SimMediaEngine();
    ~SimMediaEngine() override;

    MediaEndpoint* getEndpoint(MediaEndpointCallback* in_pCallback, const char* in_szCallId,
                               const char* in_szEndpointId, MediaEndpointSpec* in_pSpec) override;
    MediaEndpointProcessor* getEndpointProcessor(const char* in_szEndpointId, const char* in_szCallId) override;

    // ---- Test side -----------------------------------------------------------
    // Reports the start (Media::Signal::Detector::Event::eSIGNAL_START) or
    // end of in_szSignal to every observer subscribed to it on a live
    // detector of in_szEndpoint; the number of observers reached.
    unsigned injectSignal(const char* in_szEndpoint, const char* in_szSignal, int in_iType,
                          unsigned long in_ulTimestamp = 0);
    // Hands in_event to every observer of every live detector of the
    // endpoint, subscribed or not; the number reached.
    unsigned injectEvent(const char* in_szEndpoint, const MediaEndpointProcessorEvent& in_event);
    // Failures: a bitwise or of Failure values.
    void setFailures(unsigned in_uiFailures) { m_uiFailures.store(in_uiFailures); }
    std::vector<Record> getJournal() const;
    // Journal entries of one kind (and endpoint when given).
    std::vector<Record> getJournal(Record::Kind in_eKind, const char* in_szEndpoint = nullptr) const;
    void clearJournal();
    // Live objects (created and not yet deleted).
    unsigned liveProcessors() const { return m_uiProcessors.load(); }
    unsigned liveDetectors() const;
    unsigned livePlayers() const { return m_uiPlayers.load(); }
    unsigned liveEndpoints() const { return m_uiEndpoints.load(); }
    // Signals currently subscribed on the endpoint's live detectors.
    std::vector<std::string> activeDetections(const char* in_szEndpoint) const;
    // The tone the endpoint's players play now ("" when none: stopped, or
    // never started).
    std::string playing(const char* in_szEndpoint) const;

    // Internals shared with the objects handed out.
    struct DetectorCore;
    void record(Record::Kind in_eKind, const std::string& in_strEndpoint, const std::string& in_strCallId,
                const std::string& in_strText = std::string(), unsigned long in_ulMs = 0);
    bool failing(Failure in_e) const { return (m_uiFailures.load() & in_e) != 0; }
    void addDetector(const std::shared_ptr<DetectorCore>& in_p);
    void setPlaying(const std::string& in_strEndpoint, const std::string& in_strTone);
    std::atomic<unsigned> m_uiProcessors;
    std::atomic<unsigned> m_uiPlayers;
    std::atomic<unsigned> m_uiEndpoints;

private:
    std::vector<std::shared_ptr<DetectorCore>> liveDetectorCores(const char* in_szEndpoint) const;

    std::atomic<unsigned> m_uiFailures;
    mutable std::mutex m_mutex;
    std::vector<Record> m_vecJournal;
    std::vector<std::weak_ptr<DetectorCore>> m_vecDetectors;
    std::vector<std::pair<std::string, std::string>> m_vecPlaying;  // endpoint, tone
};

} // namespace Telvaro

#endif
