// The in-process media engine: endpoints, processors, detectors and players
// that record what they are asked and report what a test injects.
#include <media/SimMediaEngine.h>

#include <algorithm>
#include <map>
#include <sstream>

namespace Telvaro {

void CallRecordConfig::enableRecording(bool in_bEnable, const char* in_szDirectory, const char* in_szCallId,
                                       const char* in_szPrefix, const char* in_szDirection,
                                       const char* in_szFormat) {
    // Stores the flag and each text; a null text becomes an empty string, so every getter returns
    // a usable string. A later call overwrites all six fields, so empty ones replace earlier
    // values.
    m_bRecording = in_bEnable;
    m_strDirectory = in_szDirectory ? in_szDirectory : "";
    m_strCallId = in_szCallId ? in_szCallId : "";
    m_strPrefix = in_szPrefix ? in_szPrefix : "";
    m_strDirection = in_szDirection ? in_szDirection : "";
    m_strFormat = in_szFormat ? in_szFormat : "";
}

// The state of one signal detector: its observers (owned) and their
// subscriptions.  Shared between the detector object and the engine's
// registry, so an injection never meets a deleted detector.
struct SimMediaEngine::DetectorCore {
    // One observer, owned through a shared_ptr so an injection's copy keeps it alive, and the
    // signal names started for it, each held once.
    struct Entry {
        std::shared_ptr<MediaEndpointProcessor::Observer> pObserver;
        std::vector<std::string> vecSignals;
    };
    std::string strEndpoint;
    std::string strCallId;
    // Mutable so that the const targets() can lock it.
    mutable std::mutex mutex;
    std::vector<Entry> vecEntries;
    // Cleared by the detector's destructor under the mutex. Once false, targets() yields nothing
    // and liveDetectorCores() skips this core, even while a weak_ptr in the engine or an
    // injection's shared_ptr still holds it.
    bool bAlive = true;

    // Matches by pointer identity with a linear scan; the caller must already hold the mutex.
    Entry* find(const MediaEndpointProcessor::Observer* in_p) {
        for (Entry& e : vecEntries) {
            if (e.pObserver.get() == in_p) return &e;
        }
        return nullptr;
    }
    // Observers to reach for one signal (all of them when in_szSignal is null).
    std::vector<std::shared_ptr<MediaEndpointProcessor::Observer>> targets(const char* in_szSignal) const {
        std::vector<std::shared_ptr<MediaEndpointProcessor::Observer>> vec;
        std::lock_guard<std::mutex> lock(mutex);
        // A dead core reaches no one, even while an injection still holds a pointer to it.
        if (!bAlive) return vec;
        for (const Entry& e : vecEntries) {
            // A null signal selects every observer whatever it has started; injectEvent relies on
            // this.
            if (in_szSignal == nullptr ||
                std::find(e.vecSignals.begin(), e.vecSignals.end(), in_szSignal) != e.vecSignals.end()) {
                vec.push_back(e.pObserver);
            }
        }
        return vec;
    }
};

namespace {

// Holds its core by shared_ptr while the engine keeps only a weak_ptr to it, so the core lives as
// long as the detector or a running injection.
class SimSignalDetector : public Media::Signal::Detector {
public:
    SimSignalDetector(SimMediaEngine& in_engine, const std::string& in_strEndpoint, const std::string& in_strCallId)
        : m_engine(in_engine), m_pCore(std::make_shared<SimMediaEngine::DetectorCore>()) {
        m_pCore->strEndpoint = in_strEndpoint;
        m_pCore->strCallId = in_strCallId;
        // Registered before the creation is journaled, so an injection can reach it as soon as the
        // record exists.
        m_engine.addDetector(m_pCore);
        m_engine.record(SimMediaEngine::Record::eDETECTOR, in_strEndpoint, in_strCallId);
    }
    ~SimSignalDetector() override {
        std::vector<SimMediaEngine::DetectorCore::Entry> vecDropped;
        {
            std::lock_guard<std::mutex> lock(m_pCore->mutex);
            m_pCore->bAlive = false;
            vecDropped.swap(m_pCore->vecEntries);
        }
        m_engine.record(SimMediaEngine::Record::eDETECTOR_DELETED, m_pCore->strEndpoint, m_pCore->strCallId);
    }
    bool reset() override {
        // Declared before the lock so the dropped observers are destroyed after the mutex is
        // released. Unlike the destructor, the detector stays alive and accepts new observers.
        std::vector<SimMediaEngine::DetectorCore::Entry> vecDropped;
        std::lock_guard<std::mutex> lock(m_pCore->mutex);
        vecDropped.swap(m_pCore->vecEntries);
        return true;
    }
    LimitedObjPtr<MediaEndpointProcessor::Observer> addObserver(MediaEndpointProcessor::Observer* in_p) override {
        if (in_p == nullptr) return LimitedObjPtr<MediaEndpointProcessor::Observer>();
        // Ownership passed with the call, so on an injected failure the observer is deleted here
        // and the caller gets an empty key.
        if (m_engine.failing(SimMediaEngine::eFAIL_ADD_OBSERVER)) {
            delete in_p;
            return LimitedObjPtr<MediaEndpointProcessor::Observer>();
        }
        std::lock_guard<std::mutex> lock(m_pCore->mutex);
        // Adding the same pointer twice keeps one entry with its started signals; the returned key
        // is the same either way.
        if (m_pCore->find(in_p) == nullptr) {
            m_pCore->vecEntries.push_back(
                SimMediaEngine::DetectorCore::Entry{std::shared_ptr<MediaEndpointProcessor::Observer>(in_p), {}});
        }
        // The key is the raw pointer; startDetection, stopDetection and removeObserver find the
        // entry by that identity.
        return LimitedObjPtr<MediaEndpointProcessor::Observer>(in_p);
    }
    bool startDetection(const char* in_szSignal, const LimitedObjPtr<MediaEndpointProcessor::Observer>& in_key) override {
        // An empty name is refused here, though stopDetection rejects only a null one.
        if (in_szSignal == nullptr || *in_szSignal == '\0') return false;
        if (m_engine.failing(SimMediaEngine::eFAIL_START_DETECTION)) return false;
        {
            std::lock_guard<std::mutex> lock(m_pCore->mutex);
            SimMediaEngine::DetectorCore::Entry* pEntry = m_pCore->find(in_key.get());
            if (pEntry == nullptr) return false;
            // A repeated start still returns true and is journaled each time, but the name is
            // stored once, so a single stopDetection removes it.
            if (std::find(pEntry->vecSignals.begin(), pEntry->vecSignals.end(), in_szSignal) == pEntry->vecSignals.end()) {
                pEntry->vecSignals.push_back(in_szSignal);
            }
        }
        m_engine.record(SimMediaEngine::Record::eSTART_DETECTION, m_pCore->strEndpoint, m_pCore->strCallId, in_szSignal);
        return true;
    }
    bool stopDetection(const char* in_szSignal, const LimitedObjPtr<MediaEndpointProcessor::Observer>& in_key) override {
        if (in_szSignal == nullptr) return false;
        {
            std::lock_guard<std::mutex> lock(m_pCore->mutex);
            SimMediaEngine::DetectorCore::Entry* pEntry = m_pCore->find(in_key.get());
            if (pEntry == nullptr) return false;
            auto it = std::find(pEntry->vecSignals.begin(), pEntry->vecSignals.end(), in_szSignal);
            // Stopping a signal that was never started returns false and journals nothing.
            if (it == pEntry->vecSignals.end()) return false;
            pEntry->vecSignals.erase(it);
        }
        m_engine.record(SimMediaEngine::Record::eSTOP_DETECTION, m_pCore->strEndpoint, m_pCore->strCallId, in_szSignal);
        return true;
    }
    void removeObserver(const LimitedObjPtr<MediaEndpointProcessor::Observer>& in_key) override {
        std::shared_ptr<MediaEndpointProcessor::Observer> pDropped;  // released outside the lock
        std::lock_guard<std::mutex> lock(m_pCore->mutex);
        for (auto it = m_pCore->vecEntries.begin(); it != m_pCore->vecEntries.end(); ++it) {
            // An unknown key matches no entry and nothing changes.
            if (it->pObserver.get() == in_key.get()) {
                pDropped = it->pObserver;
                m_pCore->vecEntries.erase(it);
                break;
            }
        }
    }

private:
    SimMediaEngine& m_engine;
    std::shared_ptr<SimMediaEngine::DetectorCore> m_pCore;
};

class SimPlayer : public MediaEndpointProcessor::Player {
public:
    SimPlayer(SimMediaEngine& in_engine, const std::string& in_strEndpoint, const std::string& in_strCallId)
        : m_engine(in_engine), m_strEndpoint(in_strEndpoint), m_strCallId(in_strCallId) {
        // The engine's live-player count goes up here and down in the destructor, so it tracks
        // players not yet deleted.
        ++m_engine.m_uiPlayers;
        m_engine.record(SimMediaEngine::Record::ePLAYER, m_strEndpoint, m_strCallId);
    }
    ~SimPlayer() override {
        --m_engine.m_uiPlayers;
        m_engine.record(SimMediaEngine::Record::ePLAYER_DELETED, m_strEndpoint, m_strCallId);
    }
    bool play(const char* in_szTone, const ACE_Time_Value& in_duration) override {
        if (in_szTone == nullptr || m_engine.failing(SimMediaEngine::eFAIL_PLAY)) return false;
        // ACE_Time_Value::max_time (play until stopped) has no milliseconds.
        const unsigned long ulMs = in_duration == ACE_Time_Value::max_time ? static_cast<unsigned long>(-1)
                                                                          : in_duration.msec();
        m_engine.record(SimMediaEngine::Record::ePLAY, m_strEndpoint, m_strCallId, in_szTone, ulMs);
        // The tone becomes the endpoint's current one only after the request is journaled.
        m_engine.setPlaying(m_strEndpoint, in_szTone);
        return true;
    }
    void stop() override {
        m_engine.record(SimMediaEngine::Record::eSTOP_PLAY, m_strEndpoint, m_strCallId);
        // Stopping stores an empty tone, so playing() afterwards looks the same as for an endpoint
        // that never played.
        m_engine.setPlaying(m_strEndpoint, std::string());
    }

private:
    SimMediaEngine& m_engine;
    std::string m_strEndpoint;
    std::string m_strCallId;
};

class SimProcessor : public MediaEndpointProcessor {
public:
    SimProcessor(SimMediaEngine& in_engine, const std::string& in_strEndpoint, const std::string& in_strCallId)
        : m_engine(in_engine), m_strEndpoint(in_strEndpoint), m_strCallId(in_strCallId) {
        ++m_engine.m_uiProcessors;
        m_engine.record(SimMediaEngine::Record::ePROCESSOR, m_strEndpoint, m_strCallId);
    }
    ~SimProcessor() override {
        --m_engine.m_uiProcessors;
        m_engine.record(SimMediaEngine::Record::ePROCESSOR_DELETED, m_strEndpoint, m_strCallId);
    }
    SignalDetector* getSignalDetector() override {
        // Each call creates a new detector with its own core; the caller owns it, and deleting it
        // unregisters its observers.
        if (m_engine.failing(SimMediaEngine::eFAIL_DETECTOR)) return nullptr;
        return new SimSignalDetector(m_engine, m_strEndpoint, m_strCallId);
    }
    Player* getPlayer() override {
        if (m_engine.failing(SimMediaEngine::eFAIL_PLAYER)) return nullptr;
        return new SimPlayer(m_engine, m_strEndpoint, m_strCallId);
    }
    const char* getEndpointId() const override { return m_strEndpoint.c_str(); }
    const char* getCallId() const override { return m_strCallId.c_str(); }

private:
    SimMediaEngine& m_engine;
    std::string m_strEndpoint;
    std::string m_strCallId;
};

class SimEndpoint : public MediaEndpoint {
public:
    SimEndpoint(SimMediaEngine& in_engine, const std::string& in_strEndpoint, const std::string& in_strCallId)
        : m_engine(in_engine), m_strEndpoint(in_strEndpoint), m_strCallId(in_strCallId) {
        ++m_engine.m_uiEndpoints;
        m_engine.record(SimMediaEngine::Record::eENDPOINT, m_strEndpoint, m_strCallId);
    }
    ~SimEndpoint() override { --m_engine.m_uiEndpoints; }
    bool configure(int in_iDirection, MediaEndpointConfig* in_pConfig) override {
        // Taking ownership first means the configuration is deleted on every return path, as
        // MediaEndpoint::configure requires.
        std::unique_ptr<MediaEndpointConfig> pConfig(in_pConfig);
        if (pConfig == nullptr) return false;
        // The direction is journaled in the milliseconds field of the record.
        m_engine.record(SimMediaEngine::Record::eENDPOINT_CONFIG, m_strEndpoint, m_strCallId, std::string(),
                        static_cast<unsigned long>(in_iDirection));
        // Only a CallRecordConfig carries recording settings. The record uses the config's call
        // id, not the endpoint's, and joins directory, prefix, direction and format with "|", e.g.
        // "/rec|pfx|in|wav".
        const CallRecordConfig* pRecord = dynamic_cast<const CallRecordConfig*>(pConfig.get());
        if (pRecord != nullptr && pRecord->isRecordingEnabled()) {
            m_engine.record(SimMediaEngine::Record::eRECORDING, m_strEndpoint, pRecord->getRecordCallId(),
                            pRecord->getRecordDirectory() + "|" + pRecord->getRecordPrefix() + "|" +
                                pRecord->getRecordDirection() + "|" + pRecord->getRecordFormat());
        }
        // Only the latest configuration is kept; assigning it deletes the previous one.
        m_pConfig = std::move(pConfig);
        return true;
    }
    const char* getEndpointId() const override { return m_strEndpoint.c_str(); }
    const char* getCallId() const override { return m_strCallId.c_str(); }

private:
    SimMediaEngine& m_engine;
    std::string m_strEndpoint;
    std::string m_strCallId;
    std::unique_ptr<MediaEndpointConfig> m_pConfig;
};

} // namespace

SimMediaEngine::SimMediaEngine() : m_uiProcessors(0), m_uiPlayers(0), m_uiEndpoints(0), m_uiFailures(0) {}

SimMediaEngine::~SimMediaEngine() {}

MediaEndpoint* SimMediaEngine::getEndpoint(MediaEndpointCallback*, const char* in_szCallId,
                                           const char* in_szEndpointId, MediaEndpointSpec*) {
    // For a null endpoint id, failing() is not consulted; a null call id becomes an empty one.
    if (in_szEndpointId == nullptr || failing(eFAIL_ENDPOINT)) return nullptr;
    return new SimEndpoint(*this, in_szEndpointId, in_szCallId ? in_szCallId : "");
}

MediaEndpointProcessor* SimMediaEngine::getEndpointProcessor(const char* in_szEndpointId, const char* in_szCallId) {
    if (in_szEndpointId == nullptr || failing(eFAIL_PROCESSOR)) return nullptr;
    return new SimProcessor(*this, in_szEndpointId, in_szCallId ? in_szCallId : "");
}

// Records are appended under the engine mutex, so the journal keeps the order in which the calls
// took the lock.
void SimMediaEngine::record(Record::Kind in_eKind, const std::string& in_strEndpoint, const std::string& in_strCallId,
                            const std::string& in_strText, unsigned long in_ulMs) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_vecJournal.push_back(Record{in_eKind, in_strEndpoint, in_strCallId, in_strText, in_ulMs});
}

// Each registration first drops weak_ptrs whose core is gone, so the list does not grow with
// deleted detectors.
void SimMediaEngine::addDetector(const std::shared_ptr<DetectorCore>& in_p) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Forget the detectors gone since.
    m_vecDetectors.erase(std::remove_if(m_vecDetectors.begin(), m_vecDetectors.end(),
                                        [](const std::weak_ptr<DetectorCore>& w) { return w.expired(); }),
                         m_vecDetectors.end());
    m_vecDetectors.push_back(in_p);
}

// Keeps one entry per endpoint, updated in place; a first play on an endpoint appends a new entry.
void SimMediaEngine::setPlaying(const std::string& in_strEndpoint, const std::string& in_strTone) {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto& p : m_vecPlaying) {
        if (p.first == in_strEndpoint) {
            p.second = in_strTone;
            return;
        }
    }
    m_vecPlaying.emplace_back(in_strEndpoint, in_strTone);
}

std::string SimMediaEngine::playing(const char* in_szEndpoint) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& p : m_vecPlaying) {
        if (in_szEndpoint != nullptr && p.first == in_szEndpoint) return p.second;
    }
    return std::string();
}

// The result holds shared_ptrs, so callers can use the cores after the engine mutex is released. A
// core's mutex is taken only while the engine mutex is held, never the other way round.
std::vector<std::shared_ptr<SimMediaEngine::DetectorCore>> SimMediaEngine::liveDetectorCores(
    const char* in_szEndpoint) const {
    std::vector<std::shared_ptr<DetectorCore>> vec;
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& w : m_vecDetectors) {
        std::shared_ptr<DetectorCore> p = w.lock();
        if (!p) continue;
        {
            std::lock_guard<std::mutex> coreLock(p->mutex);
            // A detector already destroyed but still referenced is skipped.
            if (!p->bAlive) continue;
        }
        if (in_szEndpoint == nullptr || p->strEndpoint == in_szEndpoint) vec.push_back(p);
    }
    return vec;
}

unsigned SimMediaEngine::liveDetectors() const { return static_cast<unsigned>(liveDetectorCores(nullptr).size()); }

// Concatenates the started signals of every observer of every live detector on the endpoint. If
// two observers each started "dtmf_1", it appears twice.
std::vector<std::string> SimMediaEngine::activeDetections(const char* in_szEndpoint) const {
    std::vector<std::string> vec;
    for (const auto& p : liveDetectorCores(in_szEndpoint)) {
        std::lock_guard<std::mutex> lock(p->mutex);
        for (const auto& e : p->vecEntries) vec.insert(vec.end(), e.vecSignals.begin(), e.vecSignals.end());
    }
    return vec;
}

unsigned SimMediaEngine::injectSignal(const char* in_szEndpoint, const char* in_szSignal, int in_iType,
                                      unsigned long in_ulTimestamp) {
    // A null endpoint or signal reaches no one and returns 0.
    if (in_szEndpoint == nullptr || in_szSignal == nullptr) return 0;
    Media::Signal::DetectorEventImpl event(in_iType, in_szSignal, in_ulTimestamp);
    unsigned uiReached = 0;
    // Observers are called with no lock held and through their own shared_ptr copies. An observer
    // may therefore call back into its detector or the engine, or be removed during its callback,
    // without deadlock or being destroyed mid-call.
    for (const auto& pCore : liveDetectorCores(in_szEndpoint)) {
        for (const auto& pObserver : pCore->targets(in_szSignal)) {
            pObserver->onEvent(event);
            // Counts deliveries. For example, two detectors on "ep1" with one and two observers
            // that started "dtmf_5" make 3.
            ++uiReached;
        }
    }
    return uiReached;
}

unsigned SimMediaEngine::injectEvent(const char* in_szEndpoint, const MediaEndpointProcessorEvent& in_event) {
    if (in_szEndpoint == nullptr) return 0;
    unsigned uiReached = 0;
    for (const auto& pCore : liveDetectorCores(in_szEndpoint)) {
        // Unlike injectSignal, the event goes to every observer, whatever signals it has started.
        for (const auto& pObserver : pCore->targets(nullptr)) {
            pObserver->onEvent(in_event);
            ++uiReached;
        }
    }
    return uiReached;
}

std::vector<SimMediaEngine::Record> SimMediaEngine::getJournal() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Returns a copy, so the journal can keep growing while the caller reads it.
    return m_vecJournal;
}

std::vector<SimMediaEngine::Record> SimMediaEngine::getJournal(Record::Kind in_eKind, const char* in_szEndpoint) const {
    std::vector<Record> vec;
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const Record& r : m_vecJournal) {
        // A null endpoint matches records of every endpoint.
        if (r.eKind == in_eKind && (in_szEndpoint == nullptr || r.strEndpoint == in_szEndpoint)) vec.push_back(r);
    }
    return vec;
}

void SimMediaEngine::clearJournal() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_vecJournal.clear();
}

} // namespace Telvaro

namespace Media {
namespace Signal {

// Types other than start and end print as "?"; e.g. "SignalDetectorEvent(start, dtmf_5, 1200)".
std::ostream& Detector::Event::write(std::ostream& out) const {
    return out << "SignalDetectorEvent(" << (getSigDetEvtType() == eSIGNAL_START ? "start" : getSigDetEvtType() == eSIGNAL_END ? "end" : "?")
               << ", " << getSignalName() << ", " << getTimestamp() << ")";
}

} // namespace Signal
} // namespace Media
