// Shared fixtures of the board media engine's tests.
//
//  - boardAudio / configureSpan / configureLine: simulated spans and analog
//    lines whose interface configuration carries a Korvani audio
//    configuration (law, tone set, 160-octet packets).
//  - TestToneDetector: a stand-in for the tone-detector factory's
//    detectors.  It classifies each 20 ms packet with Goertzel filters
//    (precise tones 440+480 Hz "ringback", 480+620 Hz "busy", DTMF pairs)
//    and reports the start and end of each signal to the observers
//    subscribed to it ("dtmfs" for every digit, reported as "dtmf_<digit>").
//    It also keeps every byte written into it.
//  - TestDetectorSource: hands out such detectors (or refuses named tone
//    sets) and counts requests and returns.
//  - EventCollector: an observer that records events on the thread they
//    arrive on; waitFor waits for an event.
//  - EngineBarrier: waits until the engine task has served everything
//    queued before it.
#ifndef VOXMANTLE_MEDIAENGINE_TESTS_MEDIAENGINETESTSUPPORT_H
#define VOXMANTLE_MEDIAENGINE_TESTS_MEDIAENGINETESTSUPPORT_H

#include <hostmedia/HostMedia.h>
#include <korvani/Korvani.h>
#include <media/SignalDetector.h>

#include <telvaro/MethodObject.h>
#include <telvaro/Task.h>
#include <telvaro/media/ToneDetector.h>
#include <telvaro/pstn/KorvaniAnalogInterfaceConfig.h>
#include <telvaro/pstn/KorvaniAnalogInterfacePhysicalConfig.h>
#include <telvaro/pstn/KorvaniAudioConfig.h>
#include <telvaro/pstn/KorvaniDigitalInterfaceConfig.h>
#include <telvaro/pstn/KorvaniDigitalInterfacePhysicalConfig.h>

#include <ace/Activation_Queue.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace Telvaro {
namespace MediaEngineTest {

// Returns a new heap object that both callers pass straight to setAudioConfig. Its 160-octet
// packets of one-octet law samples at 8000 Hz last 20 ms, which matches the detector's time count.
inline Pstn::KorvaniAudioConfig* boardAudio(const char* in_szToneSet, ::Media::Format::Type in_law = ::Media::Format::ePCMU) {
    auto* pAudio = new Pstn::KorvaniAudioConfig();
    ::Media::Format format;
    format.initFrom(in_law);
    pAudio->setDefaultPcmLaw(format);
    pAudio->setToneSetName(in_szToneSet);
    pAudio->setVoicePacketSize(160);
    return pAudio;
}

// Span in_uiSpan with an interface configuration naming in_szToneSet (none
// when null).
inline void configureSpan(unsigned in_uiSpan, const char* in_szToneSet, ::Media::Format::Type in_law = ::Media::Format::ePCMU) {
    KorvaniBoardManager& manager = KorvaniBoardManager::getInstance();
    manager.configureInterface(in_uiSpan, 1);
    TSHandle<KorvaniSpan> hSpan;
    manager.getSpan(hSpan, in_uiSpan);
    // The span is configured and fetched before this check, so a null tone set leaves the span
    // with no interface configuration, and configure_i skips it.
    if (in_szToneSet == nullptr) return;
    TSHandle<Pstn::KorvaniDigitalInterfacePhysicalConfig> hPhysical(new Pstn::KorvaniDigitalInterfacePhysicalConfig());
    hPhysical->setAudioConfig(boardAudio(in_szToneSet, in_law));
    auto* pInterface = new Pstn::KorvaniDigitalInterfaceConfig();
    pInterface->setPhysicalConfig(TSHandle<Pstn::DigitalInterfacePhysicalConfig>(hPhysical));
    hSpan->setInterfaceConfig(TSHandle<Pstn::InterfaceConfig>(pInterface));
}

// Unlike configureSpan, a line always gets a tone set and always uses the default PCMU law.
inline void configureLine(const char* in_szName, const char* in_szToneSet) {
    KorvaniBoardManager& manager = KorvaniBoardManager::getInstance();
    manager.configureAnalogLine(in_szName);
    TSHandle<KorvaniAnalogBChannel> hLine;
    manager.getAnalogBChannel(hLine, in_szName);
    TSHandle<Pstn::KorvaniAnalogInterfacePhysicalConfig> hPhysical(new Pstn::KorvaniAnalogInterfacePhysicalConfig());
    hPhysical->setAudioConfig(boardAudio(in_szToneSet));
    auto* pInterface = new Pstn::KorvaniAnalogInterfaceConfig();
    pInterface->setPhysicalConfig(TSHandle<Pstn::AnalogInterfacePhysicalConfig>(hPhysical));
    hLine->setInterfaceConfig(TSHandle<Pstn::InterfaceConfig>(pInterface));
}

// ---------------------------------------------------------------------------
class TestToneDetector : public Telvaro::Media::ToneDetector {
public:
    typedef MediaEndpointProcessor::Observer Observer;

    ~TestToneDetector() override { reset(); }

    bool writeData(const unsigned char* in_pData, unsigned long in_ulLength, unsigned long,
                   const ::Media::Format& in_format) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_vecWritten.insert(m_vecWritten.end(), in_pData, in_pData + in_ulLength);
        // The count assumes 8 octets per millisecond at 8000 Hz: a 160-octet packet adds 20 ms,
        // and that total is the time stamped on reported events.
        m_ulTimeMs += in_ulLength / 8;
        std::vector<double> vecSamples(in_ulLength);
        for (unsigned long i = 0; i < in_ulLength; ++i) {
            // Every format other than PCMA is decoded as mu-law.
            vecSamples[i] = in_format.getType() == ::Media::Format::ePCMA ? ::Media::Format::alaw2linear(in_pData[i])
                                                                        : ::Media::Format::ulaw2linear(in_pData[i]);
        }
        const std::string strNow = classify(vecSamples);
        // A signal counts after two packets in a row, and ends after three
        // packets without it (the beats of two close tones dip below the
        // thresholds now and then).
        if (strNow == m_strCandidate) ++m_iRun;
        else {
            m_strCandidate = strNow;
            m_iRun = 1;
        }
        // While a signal is held, m_iMiss counts packets that are not that signal and resets on a
        // matching one. For example, with ringback current, three silent packets give misses 1 and
        // 2, which return early, and the third ends the signal. A different non-empty signal ends
        // the current one at once.
        if (!m_strCurrent.empty()) {
            m_iMiss = strNow == m_strCurrent ? 0 : m_iMiss + 1;
            if (m_iMiss < 3 && (strNow.empty() || strNow == m_strCurrent)) return true;
            report(::Media::Signal::Detector::Event::eSIGNAL_END, m_strCurrent);
            m_strCurrent.clear();
            m_iMiss = 0;
        }
        // This can also run right after an end in the same packet: a new signal that has already
        // been seen twice in a row starts immediately.
        if (m_strCurrent.empty() && !strNow.empty() && m_iRun >= 2) {
            m_strCurrent = strNow;
            report(::Media::Signal::Detector::Event::eSIGNAL_START, m_strCurrent);
        }
        return true;
    }

    bool reset() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The detector owns the observers passed to addObserver: reset, removeObserver and the
        // destructor (through reset) delete them.
        for (auto& entry : m_mapObservers) delete entry.first;
        m_mapObservers.clear();
        m_strCurrent.clear();
        m_strCandidate.clear();
        m_iRun = 0;
        m_iMiss = 0;
        return true;
    }
    LimitedObjPtr<Observer> addObserver(Observer* in_pObserver) override {
        if (in_pObserver == nullptr) return LimitedObjPtr<Observer>();
        std::lock_guard<std::mutex> lock(m_mutex);
        // operator[] inserts an empty subscription set; adding the same observer again keeps the
        // signals it already has.
        m_mapObservers[in_pObserver];
        return LimitedObjPtr<Observer>(in_pObserver);
    }
    bool startDetection(const char* in_szSignal, const LimitedObjPtr<Observer>& in_key) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Observers are found by address, so the key must come from addObserver on this detector;
        // otherwise the call answers false.
        auto ite = m_mapObservers.find(&*in_key);
        if (ite == m_mapObservers.end() || in_szSignal == nullptr) return false;
        ite->second.insert(in_szSignal);
        return true;
    }
    bool stopDetection(const char* in_szSignal, const LimitedObjPtr<Observer>& in_key) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto ite = m_mapObservers.find(&*in_key);
        if (ite == m_mapObservers.end() || in_szSignal == nullptr) return false;
        // False when the signal was not subscribed.
        return ite->second.erase(in_szSignal) != 0;
    }
    void removeObserver(const LimitedObjPtr<Observer>& in_key) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto ite = m_mapObservers.find(&*in_key);
        if (ite == m_mapObservers.end()) return;
        delete ite->first;
        m_mapObservers.erase(ite);
    }
    void callStart(const char*) override {}
    void callEnd() override {}

    // The detector is written on the board's thread while tests read: copies.
    std::vector<unsigned char> written() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_vecWritten;
    }
    std::size_t observerCount() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_mapObservers.size();
    }

private:
    static double power(const std::vector<double>& in_vec, double in_dFreq) {
        // The Goertzel coefficient for in_dFreq at the 8000 Hz sample rate.
        const double dCoeff = 2.0 * std::cos(2.0 * M_PI * in_dFreq / 8000.0);
        double s1 = 0.0, s2 = 0.0;
        for (double x : in_vec) {
            const double s0 = x + dCoeff * s1 - s2;
            s2 = s1;
            s1 = s0;
        }
        // Dividing by N squared makes the result independent of packet length, so it can be
        // compared with the mean power dTotal.
        return (s1 * s1 + s2 * s2 - dCoeff * s1 * s2) / static_cast<double>(in_vec.size() * in_vec.size());
    }
    static std::string classify(const std::vector<double>& in_vec) {
        double dTotal = 0.0;
        for (double x : in_vec) dTotal += x * x;
        // Mean power of the packet, compared with the fixed silence threshold below.
        dTotal /= static_cast<double>(in_vec.size());
        if (dTotal < 1e4) return "";  // about -50 dBm0: silence
        const double aRows[] = {697, 770, 852, 941};
        const double aCols[] = {1209, 1336, 1477, 1633};
        const char* const szKeys = "123A456B789C*0#D";
        int iRow = -1, iCol = -1;
        double dRow = 0.0, dCol = 0.0;
        for (int i = 0; i < 4; ++i) {
            const double r = power(in_vec, aRows[i]);
            const double c = power(in_vec, aCols[i]);
            // Only the strongest row tone and the strongest column tone are kept; the thresholds
            // below then decide whether they are strong enough.
            if (r > dRow) { dRow = r; iRow = i; }
            if (c > dCol) { dCol = c; iCol = i; }
        }
        // A pure tone of amplitude A gives A^2/4 here; its mean power is A^2/2.
        if (dRow > 0.1 * dTotal && dCol > 0.1 * dTotal) return std::string("dtmf_") + szKeys[iRow * 4 + iCol];
        // DTMF is tested first. Busy is tested before ringback because both pairs contain 480 Hz.
        const double d440 = power(in_vec, 440), d480 = power(in_vec, 480), d620 = power(in_vec, 620);
        if (d480 > 0.1 * dTotal && d620 > 0.1 * dTotal) return "busy";
        if (d440 > 0.1 * dTotal && d480 > 0.1 * dTotal) return "ringback";
        return "";
    }
    void report(int in_iType, const std::string& in_strSignal) {
        ::Media::Signal::DetectorEventImpl event(in_iType, in_strSignal.c_str(), m_ulTimeMs);
        // Any name beginning with "dtmf_" is a digit.
        const bool bDtmf = in_strSignal.compare(0, 5, "dtmf_") == 0;
        for (auto& entry : m_mapObservers) {
            // This runs with m_mutex held by writeData, so an observer's onEvent must not call
            // back into this detector.
            if (entry.second.count(in_strSignal) || (bDtmf && entry.second.count("dtmfs"))) entry.first->onEvent(event);
        }
    }

    mutable std::mutex m_mutex;
    std::map<Observer*, std::set<std::string>> m_mapObservers;
    std::vector<unsigned char> m_vecWritten;
    std::string m_strCurrent;
    std::string m_strCandidate;
    int m_iRun = 0;
    int m_iMiss = 0;
    unsigned long m_ulTimeMs = 0;
};

class TestDetectorSource : public Media::Host::ToneDetectorSource,
                           public HandleManager<Handle<Telvaro::Media::ToneDetector, TSReferenceCount>> {
public:
    // Every request is logged, with null logged as "", before a refusal is decided, so tests can
    // also check refused requests.
    Media::Host::ToneDetectorHandle newToneDetector(const char* in_szToneSetName) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_vecRequests.push_back(in_szToneSetName ? in_szToneSetName : "");
        if (in_szToneSetName == nullptr || m_setRefused.count(in_szToneSetName)) return Media::Host::ToneDetectorHandle();
        Handle<Telvaro::Media::ToneDetector, TSReferenceCount> h(new TestToneDetector());
        // Keeping the handle here keeps each detector alive after the engine returns its handle,
        // so tests can still inspect it.
        m_vecDetectors.push_back(h);
        return Media::Host::ToneDetectorHandle(h, new Releaser<Handle<Telvaro::Media::ToneDetector, TSReferenceCount>>(this, h));
    }
    bool releaseHandle(Handle<Telvaro::Media::ToneDetector, TSReferenceCount>&) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Returning a handle is only counted; the detector stays in m_vecDetectors.
        ++m_uiReturned;
        return true;
    }
    void refuse(const char* in_szName) { m_setRefused.insert(in_szName); }
    std::vector<std::string> requests() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_vecRequests;
    }
    unsigned returned() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_uiReturned;
    }
    // Every detector handed out (kept alive here), in order.
    std::vector<TestToneDetector*> detectors() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<TestToneDetector*> vec;
        // Each stored handle holds a TestToneDetector, created in newToneDetector.
        for (const auto& h : m_vecDetectors) vec.push_back(dynamic_cast<TestToneDetector*>(h.get()));
        return vec;
    }
    // The detector handed out last (kept alive here).
    TestToneDetector* last() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_vecDetectors.empty() ? nullptr : dynamic_cast<TestToneDetector*>(m_vecDetectors.back().get());
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_vecRequests;
    std::set<std::string> m_setRefused;
    std::vector<Handle<Telvaro::Media::ToneDetector, TSReferenceCount>> m_vecDetectors;
    unsigned m_uiReturned = 0;
};

// ---------------------------------------------------------------------------
struct SharedEvents {
    std::mutex m_mutex;
    std::condition_variable m_cond;
    std::vector<std::string> m_vecEvents;  // "start ringback", "end dtmf_5", ...
    std::set<std::thread::id> m_setThreads;

    bool waitFor(const std::string& in_strEvent, std::chrono::milliseconds in_timeout = std::chrono::seconds(20)) {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The predicate searches the whole history, so an event recorded before the call returns
        // true at once. The match must be exact, and false means the timeout passed.
        return m_cond.wait_for(lock, in_timeout, [&]() {
            for (const auto& str : m_vecEvents) {
                if (str == in_strEvent) return true;
            }
            return false;
        });
    }
    std::vector<std::string> events() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_vecEvents;
    }
};

class EventCollector : public MediaEndpointProcessor::Observer {
public:
    explicit EventCollector(SharedEvents& in_shared) : m_shared(in_shared) {}
    void onEvent(const MediaEndpointProcessorEvent& in_event) override {
        // Events that are not signal-detector events are ignored.
        auto* pEvent = dynamic_cast<const ::Media::Signal::Detector::Event*>(&in_event);
        if (pEvent == nullptr) return;
        std::lock_guard<std::mutex> lock(m_shared.m_mutex);
        // Type 0 is recorded as "start"; any other type is recorded as "end".
        m_shared.m_vecEvents.push_back(std::string(pEvent->getSigDetEvtType() == 0 ? "start " : "end ") +
                                       pEvent->getSignalName());
        // The set of delivering threads lets tests check which thread the events arrived on.
        m_shared.m_setThreads.insert(std::this_thread::get_id());
        m_shared.m_cond.notify_all();
    }

private:
    SharedEvents& m_shared;
};

// Waits until the task behind in_queue has served what was queued before.
class EngineBarrier {
public:
    // An empty function: passing only shows that the task has reached this point in its queue.
    static bool pass(ACE_Activation_Queue& in_queue, std::chrono::seconds in_timeout = std::chrono::seconds(20)) {
        return run(in_queue, []() {}, in_timeout);
    }
    // Runs in_fn on the task's thread and waits for it.
    static bool run(ACE_Activation_Queue& in_queue, std::function<void()> in_fn,
                    std::chrono::seconds in_timeout = std::chrono::seconds(20)) {
        // The promise is shared with the method object, so it stays valid for set_value even after
        // a timed-out wait has returned.
        auto pPromise = std::make_shared<std::promise<void>>();
        std::future<void> done = pPromise->get_future();
        // False when the queue refuses the method object; in that case nothing runs.
        if (!Task::enqueue(in_queue, new Signal_MO(pPromise, in_fn), "EngineBarrier")) return false;
        // Because the queue is served in order, readiness means that everything queued earlier has
        // run.
        return done.wait_for(in_timeout) == std::future_status::ready;
    }

private:
    class Signal_MO : public MethodObject {
    public:
        Signal_MO(std::shared_ptr<std::promise<void>> in_pPromise, std::function<void()> in_fn)
            : MethodObject(0), m_pPromise(in_pPromise), m_fn(in_fn) {}
        int call() override {
            m_fn();
            // Set only after in_fn returns, so the waiter sees in_fn's effects.
            m_pPromise->set_value();
            return MOCALL_SUCCESS;
        }

    private:
        std::shared_ptr<std::promise<void>> m_pPromise;
        std::function<void()> m_fn;
    };
};

// in_fn's answer, computed on the task's thread (engine state is the
// engine task's only).
inline bool onEngineTask(ACE_Activation_Queue& in_queue, std::function<bool()> in_fn) {
    bool bResult = false;
    // False when the barrier times out or cannot enqueue, as well as when in_fn answers false;
    // bResult is read only after the task has run.
    return EngineBarrier::run(in_queue, [&]() { bResult = in_fn(); }) && bResult;
}

} // namespace MediaEngineTest
} // namespace Telvaro

#endif
