// The tone detector: G.711 audio in, tone start and end events out.
#include <telvaro/media/ToneDetectorImpl.h>

#include <telvaro/Assertion.h>
#include <telvaro/Logger.h>

#include <algorithm>
#include <cstring>
#include <memory>

// The three observer counts go to the file's own logger, of the same name
// as the detectors' call logger.
TELVARO_FILE_SCOPE_LOGGER("voxmantle.media.tone.detector")

namespace Telvaro {
namespace Media {

namespace {

// The mutex is recursive, so a thread already holding it can lock it again. An observer's onEvent
// runs while writeData holds the lock, and it may then call startDetection, stopDetection or
// removeObserver on this same detector without deadlocking.
typedef std::lock_guard<std::recursive_mutex> Lock;

// The two thresholds form a hysteresis band. A tone starts at a classifier value of 0.5 or more,
// and ends only when the value drops below 0.49. Values in [0.49, 0.5) change nothing. For
// example, the sequence 0.3, 0.6, 0.495, 0.2 gives a start at 0.6, nothing at 0.495 and an end at
// 0.2.
const double cTONE_STARTED_THRESHOLD = 0.5;
const double cTONE_ENDED_THRESHOLD = 0.49;

// Bytes of one linear sample (a double) in type 8 audio.
const unsigned long cLINEAR_SAMPLE_BYTES = sizeof(double);

// Removes the first element holding in_pObserver; true when there was one.
bool eraseObserver(std::vector<ToneDetectorImpl::ObserverPtr>& io_v, const MediaEndpointProcessor::Observer* in_p) {
    // Observers are matched by raw pointer, and only the first match is erased. startDetection
    // refuses a second subscription of the same observer to one signal, so one match is all a list
    // can hold.
    const auto it = std::find_if(io_v.begin(), io_v.end(),
                                 [in_p](const ToneDetectorImpl::ObserverPtr& p) { return p.get() == in_p; });
    if (it == io_v.end()) return false;
    io_v.erase(it);
    return true;
}

} // namespace

// Both thresholds come from the constants above. The assertion keeps the start threshold strictly
// above the end threshold, so no single value can both start and end a tone.
ToneDetectorImpl::ToneDetectorImpl()
    : m_ulSubscriptionChanges(0), m_dToneStartedThreshold(cTONE_STARTED_THRESHOLD),
      m_dToneEndedThreshold(cTONE_ENDED_THRESHOLD),
      m_bConfigured(false), m_bWriting(false) {
    getLogger().refreshCachedLogLevel();
    TELVARO_TRACE_SCOPE(getLogger(), "ToneDetectorImpl::ToneDetectorImpl");
    Assertion(m_dToneStartedThreshold > m_dToneEndedThreshold, "m_dToneStartedThreshold > m_dToneEndedThreshold",
              getLogger(), __FILE__, __LINE__);
}

ToneDetectorImpl::~ToneDetectorImpl() {
    TELVARO_TRACE_SCOPE(getLogger(), "ToneDetectorImpl::~ToneDetectorImpl");
    // The tone data hold copies of the observers: they go first, then the
    // owning table.
    m_toneDataHash = ToneDataHash();
    m_observerHashMap = ObserverHashMap();
}

// m_bConfigured is set only when the classifier set configures successfully. A failed call returns
// false and leaves the flag as it was, so an earlier successful configuration still counts.
bool ToneDetectorImpl::configure(const TSHandle<VirtualFileSystem>& in_hFileSystem) {
    Lock lock(m_mutex);
    getLogger().refreshCachedLogLevel();
    TELVARO_TRACE_SCOPE(getLogger(), "ToneDetectorImpl::configure");
    if (!ToneDetectorClassifierSetImpl::configure(in_hFileSystem)) return false;
    m_bConfigured = true;
    return true;
}

bool ToneDetectorImpl::isConfigured() const {
    Lock lock(m_mutex);
    return m_bConfigured;
}

// This is the audio path. It checks the format, converts to linear doubles, feeds every classifier
// through pushLinearAudio, then reads their outputs in processResults, which may notify observers.
// The third argument is ignored.
bool ToneDetectorImpl::writeData(const unsigned char* in_pData, unsigned long in_ulLength, unsigned long,
                                 const ::Media::Format& in_format) {
    Lock lock(m_mutex);
    TELVARO_TRACE_SCOPE(getLogger(), "ToneDetectorImpl::writeData");
    if (!m_bConfigured) {
        Assertion(false, "isConfigured()", getLogger(), __FILE__, __LINE__);
        return false;
    }
    // Notification happens inside this call with the recursive lock held. A nested write would
    // reuse m_vNotifyScratch and m_vResultsRead while the outer loop still walks them, so it is
    // refused here.
    if (m_bWriting) {
        TELVARO_LOG_ERROR(getLogger(), "ToneDetectorImpl::writeData : audio written from inside an observer's onEvent "
                                       "refused");
        return false;
    }
    // The format is checked even when nothing is subscribed: a sink that
    // is fed the wrong audio says so at once.
    unsigned long ulSamples = in_ulLength;
    switch (in_format.m_type) {
    case ::Media::Format::ePCMU:
    case ::Media::Format::ePCMA:
        break;
    case ::Media::Format::eLINEAR:
        // Linear audio must be a whole number of doubles. For example, 24 bytes with 8-byte
        // doubles gives 3 samples, while 20 bytes is refused.
        if (in_ulLength % cLINEAR_SAMPLE_BYTES != 0) {
            TELVARO_LOG_ERROR(getLogger(), "ToneDetectorImpl::writeData : linear audio of "
                                               << in_ulLength << " bytes is not a whole number of samples of "
                                               << cLINEAR_SAMPLE_BYTES << " bytes");
            return false;
        }
        ulSamples = in_ulLength / cLINEAR_SAMPLE_BYTES;
        break;
    default:
        // Audio comes from outside: a refusal, never an assertion.
        TELVARO_LOG_ERROR(getLogger(), "ToneDetectorImpl::writeData : unsupported audio format type "
                                           << in_format.m_type << " (mu-law 0, A-law 1 and linear 8 are taken)");
        return false;
    }
    // A zero-length write, or an empty tone table (no subscription and no output entry yet),
    // succeeds without running the classifiers. Because this test comes first, a null pointer with
    // zero length is accepted.
    if (ulSamples == 0 || m_toneDataHash.empty()) return true;
    if (!in_pData) {
        TELVARO_LOG_ERROR(getLogger(), "ToneDetectorImpl::writeData : no data for " << in_ulLength << " bytes");
        return false;
    }

    // The scratch buffer is a member kept between writes, so steady traffic reuses its storage.
    m_vecScratchLinearAudio.resize_i(ulSamples);
    double* const pSamples = m_vecScratchLinearAudio.data();
    if (in_format.m_type == ::Media::Format::ePCMU)
        ::Media::Format::convert_ulaw2Linear(in_pData, pSamples, ulSamples);
    else if (in_format.m_type == ::Media::Format::ePCMA)
        ::Media::Format::convert_alaw2Linear(in_pData, pSamples, ulSamples);
    else
        std::memcpy(pSamples, in_pData, ulSamples * cLINEAR_SAMPLE_BYTES);

    // A classifier refusing the audio is treated as an internal error: it is asserted and the
    // write fails before any results are read.
    if (!pushLinearAudio(pSamples, pSamples + ulSamples)) {
        Assertion(false,
                  "ToneDetectorClassifierSetImpl:: writeData(m_vecScratchLinearAudio.begin(), "
                  "m_vecScratchLinearAudio.end())",
                  getLogger(), __FILE__, __LINE__);
        return false;
    }
    // The flag covers only processResults, because that is where observers are called.
    m_bWriting = true;
    const bool bResult = processResults();
    m_bWriting = false;
    return bResult;
}

// Outputs are numbered across all classifiers in iteration order, and that number indexes
// m_vOutputSlots. If classifier A has 2 outputs and B has 3, A uses slots 0 and 1 and B uses slots
// 2 to 4. A classifier whose values equal those last processed is skipped: with the same value and
// the same started flag, the threshold test would do nothing again.
bool ToneDetectorImpl::processResults() {
    static const char* const s_szPrefix = "ToneDetectorImpl::writeData : ";
    std::size_t uiClassifier = 0;
    std::size_t uiSlot = 0;  // the output's place among all classifiers' outputs
    for (auto itClassifier = classifierBegin(); itClassifier != classifierEnd(); ++itClassifier, ++uiClassifier) {
        // Held: an observer may change the maps while it is notified.
        const ClassifierHandle hClassifier = itClassifier->second;
        const MachineLearning::Classifier::Result& result = hClassifier->getResult();
        const std::size_t uiFirstSlot = uiSlot;
        uiSlot += result.size();
        // m_vResultsRead is indexed by the classifier's position, so it grows to the number of
        // classifiers seen.
        if (m_vResultsRead.size() <= uiClassifier) m_vResultsRead.resize(uiClassifier + 1);
        std::vector<double>& vRead = m_vResultsRead[uiClassifier];
        bool bSame = vRead.size() == result.size();
        for (std::size_t i = 0; bSame && i < result.size(); ++i) bSame = vRead[i] == result[i].m_dValue;
        // Every write is traced, classifier and tones, whether or not its
        // results are read again.
        TELVARO_LOG_DEBUG(getLogger(), s_szPrefix << "Processing results of classifier : " << itClassifier->first);
        // Skipped classifiers still trace each tone when debug logging is on, so the log shows
        // every write.
        if (bSame) {
            if (getLogger().isEnabledFor(::Telvaro::DEBUG_LOG_LEVEL))
                for (std::size_t i = 0; i < result.size(); ++i) traceToneResult(result[i].m_strName.c_str());
            continue;
        }
        // The cached values are cleared before processing. If a result fails part way and returns
        // false, the next write processes this classifier again instead of trusting a partial
        // cache.
        vRead.clear();
        // The counter is sampled before notification. Any subscription change made by an observer
        // during the loop bumps it, and the values then are not cached.
        const unsigned long ulChanges = m_ulSubscriptionChanges;
        for (std::size_t i = 0; i < result.size(); ++i) {
            if (!processOneResult(*hClassifier, uiFirstSlot + i, result[i].m_strName.c_str(), result[i].m_dValue))
                return false;
        }
        // Kept only when no subscription changed while it was read.
        if (ulChanges == m_ulSubscriptionChanges)
            for (std::size_t i = 0; i < result.size(); ++i) vRead.push_back(result[i].m_dValue);
    }
    return true;
}

// Every subscription change calls this. It invalidates the skip-if-unchanged cache, because
// startDetectionFirstObserver may clear started flags and a new subscriber must see the next
// values processed. The counter tells a processResults already running that a change happened.
void ToneDetectorImpl::forgetResultsRead() {
    ++m_ulSubscriptionChanges;
    for (std::vector<double>& v : m_vResultsRead) v.clear();
}

// Returns the state entry for an output name, inserting one when missing. The slot keeps pointers
// to the entry's key and value, and they are used only while the slot's generation equals
// m_ullToneDataGeneration and the name still matches. Every insert or erase of an entry in this
// file is followed by toneDataChanged.
ToneDetectorImpl::ToneData& ToneDetectorImpl::outputEntry(std::size_t in_uiSlot, const char* in_szOutput) {
    if (m_vOutputSlots.size() <= in_uiSlot) m_vOutputSlots.resize(in_uiSlot + 1);
    OutputSlot& slot = m_vOutputSlots[in_uiSlot];
    if (slot.ullGeneration == m_ullToneDataGeneration && *slot.pName == in_szOutput) return *slot.pEntry;
    // The member string is reused as the lookup key, so no new string is built on each miss.
    m_strScratch = in_szOutput;
    auto itEntry = m_toneDataHash.find(m_strScratch);
    if (itEntry == m_toneDataHash.end()) {
        itEntry = m_toneDataHash.insert(m_strScratch, ToneData()).first;
        toneDataChanged();
    }
    slot.pName = &itEntry->first;
    slot.pEntry = &itEntry->second;
    slot.ullGeneration = m_ullToneDataGeneration;
    return itEntry->second;
}

void ToneDetectorImpl::traceToneResult(const char* in_szOutput) const {
    TELVARO_LOG_DEBUG(getLogger(), "ToneDetectorImpl::writeData : Processing result of tone: " << in_szOutput);
}

// The output's own entry holds the started flag. Observers are looked up under the tone name that
// the classifier maps the output to, so the state changes even when no one listens. Each call ends
// in one of three ways: no crossing, event dropped, or event delivered.
bool ToneDetectorImpl::processOneResult(ToneDetectorClassifier& io_classifier, std::size_t in_uiSlot,
                                        const char* in_szOutput, double in_dValue) {
    traceToneResult(in_szOutput);
    ToneData& entry = outputEntry(in_uiSlot, in_szOutput);

    ToneDetectorClassifier::SigDetEvtType type;
    if (!entry.m_bStarted && in_dValue >= m_dToneStartedThreshold) {
        TELVARO_LOG_DEBUG(getLogger(), "\"" << in_szOutput << "\" start of tone detected");
        entry.m_bStarted = true;
        // The classifier is recorded at a start. startDetectionFirstObserver uses it to find this
        // classifier's outputs that are still started.
        entry.m_pClassifier = &io_classifier;
        type = ::Media::Signal::Detector::Event::eSIGNAL_START;
    } else if (entry.m_bStarted && in_dValue < m_dToneEndedThreshold) {
        TELVARO_LOG_DEBUG(getLogger(), "\"" << in_szOutput << "\" end of tone detected");
        entry.m_bStarted = false;
        type = ::Media::Signal::Detector::Event::eSIGNAL_END;
    } else {
        return true;
    }
    // From here m_strScratch holds the tone name. The reference entry is unaffected, since no
    // entry is inserted or erased before notification.
    if (!io_classifier.getToneNameForOutput(in_szOutput, m_strScratch)) {
        Assertion(false,
                  "itClassifier->second-> getToneNameForOutput(Result. m_strOutputName. c_str(), m_strScratch)",
                  getLogger(), __FILE__, __LINE__);
        return false;
    }
    const auto itSignal = m_toneDataHash.find(m_strScratch);
    if (itSignal == m_toneDataHash.end()) {
        TELVARO_LOG_DEBUG(getLogger(), (type == ::Media::Signal::Detector::Event::eSIGNAL_START ? "Start" : "End")
                                           << " of inband tone " << in_szOutput
                                           << " was detected bu No Observer for this tone was registered. Going to "
                                              "ignore the detected tone.");
        return true;
    }
    // An entry can exist under the tone name with no subscriber, such as an output entry of the
    // same name, and then nothing is sent.
    if (!itSignal->second.hasObservers()) return true;
    // The event is owned here and destroyed after every observer has been called.
    const std::unique_ptr<::Media::Signal::Detector::Event> pEvent(
        io_classifier.createToneDetectorEvent(in_szOutput, type, *this));
    if (!pEvent) {
        TELVARO_LOG_ERROR(getLogger(), "Classifier \"" << io_classifier.getClassifierName()
                                                       << "\" made no event for \"" << in_szOutput << "\"");
        return true;
    }
    notifyObservers(itSignal->second, *pEvent);
    return true;
}

// Observers are called in subscription order. The copy holds each one alive even if an earlier
// callback unsubscribes or removes it, and the lookup in m_observerHashMap skips any observer that
// removeObserver or reset took out during this loop.
void ToneDetectorImpl::notifyObservers(const ToneData& in_data, const ::Media::Signal::Detector::Event& in_event) const {
    TELVARO_LOG_DEBUG(*fileScopeLogger(), "Number of observers : " << in_data.m_vObserver.size());
    // The copy keeps every subscriber alive while the list changes under
    // the calls.  Notifications do not nest (writeData refuses to be called
    // from one), so one scratch list serves them all without allocating.
    m_vNotifyScratch.assign(in_data.m_vObserver.begin(), in_data.m_vObserver.end());
    for (const ObserverPtr& pObserver : m_vNotifyScratch) {
        if (m_observerHashMap.find(ObserverKey(pObserver.get())) == m_observerHashMap.end()) continue;
        pObserver->onEvent(in_event);
    }
    m_vNotifyScratch.clear();
}

// The detector takes the observer into an ObserverPtr, and the observer's address is its key. A
// null pointer, or a pointer already registered, returns an empty key; in the duplicate case the
// existing registration keeps owning the object.
ToneDetectorImpl::ObserverKey ToneDetectorImpl::addObserver(Observer* in_pObserver) {
    Lock lock(m_mutex);
    TELVARO_TRACE_SCOPE(getLogger(), "ToneDetectorImpl::addObserver");
    if (!in_pObserver) {
        TELVARO_LOG_ERROR(getLogger(), "ToneDetectorImpl::addObserver : no observer");
        return ObserverKey();
    }
    const ObserverKey key(in_pObserver);
    if (m_observerHashMap.find(key) != m_observerHashMap.end()) {
        // The registration already held keeps owning the object.
        Assertion(false, "insertResult.second == true", getLogger(), __FILE__, __LINE__);
        return ObserverKey();
    }
    m_observerHashMap.insert(key, ObserverPtr(in_pObserver));
    return key;
}

// The read cache is dropped first, even when the call then fails. The first subscriber to a signal
// starts detection in its classifier. Later subscribers are only appended, and a second
// subscription of the same observer to the same signal is refused.
bool ToneDetectorImpl::startDetection(const char* in_szSignalId, const ObserverKey& in_key) {
    Lock lock(m_mutex);
    forgetResultsRead();
    TELVARO_TRACE_SCOPE(getLogger(), "ToneDetectorImpl::startDetection");
    static const char* const s_szPrefix = "ToneDetectorImpl::startDetection : ";
    if (!m_bConfigured) {
        Assertion(false, "isConfigured()", getLogger(), __FILE__, __LINE__);
        return false;
    }
    if (!in_szSignalId || !*in_szSignalId) {
        TELVARO_LOG_ERROR(getLogger(), s_szPrefix << "no signal id");
        return false;
    }
    TELVARO_LOG_DEBUG(getLogger(), s_szPrefix << "start in_szSignalId=" << in_szSignalId << " detection for in_pObserver="
                                              << static_cast<const void*>(in_key.get()));
    const auto itObserver = m_observerHashMap.find(in_key);
    if (itObserver == m_observerHashMap.end()) {
        TELVARO_LOG_DEBUG(getLogger(), s_szPrefix << "found == m_observerHashMap.end()");
        return false;
    }
    // The same ObserverPtr is shared by the observer table and each signal list it subscribes to.
    const ObserverPtr pObserver = itObserver->second;
    m_strScratch = in_szSignalId;
    auto itEntry = m_toneDataHash.find(m_strScratch);
    // An entry that exists but has no observers, such as an output's state entry of the same name,
    // is treated as a first subscription.
    if (itEntry != m_toneDataHash.end() && itEntry->second.hasObservers()) {
        std::vector<ObserverPtr>& v = itEntry->second.m_vObserver;
        if (std::find(v.begin(), v.end(), pObserver) != v.end()) {
            TELVARO_LOG_WARN(getLogger(), s_szPrefix << "in_pObserver=" << static_cast<const void*>(in_key.get())
                                                     << " is already subscribed to " << in_szSignalId);
            return false;
        }
    } else {
        TELVARO_LOG_DEBUG(getLogger(), s_szPrefix << "First observer for signal " << in_szSignalId);
        // A signal no classifier takes is refused before anything changes.
        if (!startDetectionFirstObserver(in_szSignalId)) return false;
        m_strScratch = in_szSignalId;
        // The entry is looked up again after the classifier has started. An output entry of that
        // name is reused; otherwise a new one is inserted and the slot cache is invalidated.
        itEntry = m_toneDataHash.find(m_strScratch);
        if (itEntry == m_toneDataHash.end()) {
            itEntry = m_toneDataHash.insert(m_strScratch, ToneData()).first;
            toneDataChanged();
        }
        // The started flag is cleared so that a reused output entry cannot later produce an end
        // that this subscriber never saw start.
        itEntry->second.m_bStarted = false;
    }
    itEntry->second.m_vObserver.push_back(pObserver);
    TELVARO_LOG_DEBUG(getLogger(), s_szPrefix << "toneData.m_vObserver.size()=" << itEntry->second.m_vObserver.size());
    return true;
}

// Unlike startDetection, an empty name passes the null check here and simply fails the lookup.
bool ToneDetectorImpl::stopDetection(const char* in_szSignalId, const ObserverKey& in_key) {
    Lock lock(m_mutex);
    forgetResultsRead();
    TELVARO_TRACE_SCOPE(getLogger(), "ToneDetectorImpl::stopDetection");
    static const char* const s_szPrefix = "ToneDetectorImpl::stopDetection : ";
    if (!m_bConfigured) {
        Assertion(false, "isConfigured()", getLogger(), __FILE__, __LINE__);
        return false;
    }
    if (!in_szSignalId) {
        TELVARO_LOG_ERROR(getLogger(), s_szPrefix << "no signal id");
        return false;
    }
    TELVARO_LOG_DEBUG(getLogger(), s_szPrefix << "stop in_szSignalId=" << in_szSignalId << " detection for in_pObserver="
                                              << static_cast<const void*>(in_key.get()));
    if (m_observerHashMap.find(in_key) == m_observerHashMap.end()) {
        TELVARO_LOG_DEBUG(getLogger(), s_szPrefix << "found == m_observerHashMap.end()");
        return false;
    }
    m_strScratch = in_szSignalId;
    const auto itEntry = m_toneDataHash.find(m_strScratch);
    if (itEntry == m_toneDataHash.end()) {
        TELVARO_LOG_DEBUG(getLogger(), s_szPrefix << "foundToneData == m_toneDataHash.end()");
        return false;
    }
    // The list lives in the table, so erasing from it changes the entry directly.
    std::vector<ObserverPtr>& v = itEntry->second.m_vObserver;
    if (v.empty()) {
        // An output's entry: nobody is subscribed under that name.
        TELVARO_LOG_DEBUG(getLogger(), s_szPrefix << "no observer is subscribed to " << in_szSignalId);
        return false;
    }
    TELVARO_LOG_DEBUG(*fileScopeLogger(), "StopDetection Number of observers : " << v.size());
    TELVARO_LOG_DEBUG(getLogger(), s_szPrefix << "toneData.m_vObserver.erase in_szSignalId=" << in_szSignalId
                                              << " for in_pObserver=" << static_cast<const void*>(in_key.get()));
    if (!eraseObserver(v, in_key.get())) {
        TELVARO_LOG_DEBUG(getLogger(), s_szPrefix << "in_pObserver=" << static_cast<const void*>(in_key.get())
                                                  << " is not subscribed to " << in_szSignalId);
        return false;
    }
    // When the last subscriber leaves, the entry is erased before the classifier is stopped. A
    // stop failure is only logged, and the unsubscription still returns true.
    if (v.empty()) {
        m_toneDataHash.erase(itEntry);
        toneDataChanged();
        stopDetectionLastObserver(in_szSignalId);
    }
    return true;
}

// Drops the registration, then takes the observer out of every signal list. Signals left with no
// subscriber are erased and stopped in a second pass, because erasing during the walk would
// invalidate the iterator.
void ToneDetectorImpl::removeObserver(const ObserverKey& in_key) {
    Lock lock(m_mutex);
    forgetResultsRead();
    TELVARO_TRACE_SCOPE(getLogger(), "ToneDetectorImpl::removeObserver");
    static const char* const s_szPrefix = "ToneDetectorImpl::removeObserver : ";
    // An unconfigured detector is asserted but not refused; removal still goes on.
    if (!m_bConfigured) Assertion(false, "isConfigured()", getLogger(), __FILE__, __LINE__);
    const auto itObserver = m_observerHashMap.find(in_key);
    if (itObserver == m_observerHashMap.end()) {
        Assertion(false, "found != m_observerHashMap.end()", getLogger(), __FILE__, __LINE__);
        return;
    }
    // Kept alive to the end of the operation.
    const ObserverPtr pKept = itObserver->second;
    m_observerHashMap.erase(itObserver);
    // Signals left without subscribers, stopped once the table is settled.
    std::vector<std::string> vEmptied;
    for (auto it = m_toneDataHash.begin(); it != m_toneDataHash.end(); ++it) {
        std::vector<ObserverPtr>& v = it->second.m_vObserver;
        if (v.empty()) continue;
        TELVARO_LOG_DEBUG(*fileScopeLogger(), "removeObserver Number of observers : " << v.size());
        if (!eraseObserver(v, in_key.get())) continue;
        TELVARO_LOG_DEBUG(getLogger(), s_szPrefix << "removeObserver vObserver.erase for in_pObserver="
                                                  << static_cast<const void*>(in_key.get()));
        if (v.empty()) vEmptied.push_back(it->first);
    }
    for (const std::string& strSignal : vEmptied) {
        m_toneDataHash.erase(strSignal);
        toneDataChanged();
        stopDetectionLastObserver(strSignal.c_str());
    }
}

// After reset the detector keeps its classifiers and configuration, but it has no subscriptions,
// output states or registered observers. Releasing the observer table drops the detector's
// references to the observer objects. The result is the classifier set's own reset.
bool ToneDetectorImpl::reset() {
    Lock lock(m_mutex);
    forgetResultsRead();
    TELVARO_TRACE_SCOPE(getLogger(), "ToneDetectorImpl::reset");
    if (!m_bConfigured) {
        Assertion(false, "isConfigured()", getLogger(), __FILE__, __LINE__);
        return false;
    }
    // Every subscribed signal is stopped, then every subscription, started
    // flag and observer goes: the next user starts from nothing.
    std::vector<std::string> vSubscribed;
    for (auto it = m_toneDataHash.begin(); it != m_toneDataHash.end(); ++it)
        if (it->second.hasObservers()) vSubscribed.push_back(it->first);
    // Classifiers are stopped while the names are still known; only then is the table cleared.
    for (const std::string& strSignal : vSubscribed) stopDetectionLastObserver(strSignal.c_str());
    m_toneDataHash = ToneDataHash();
    toneDataChanged();
    m_observerHashMap = ObserverHashMap();
    return ToneDetectorClassifierSetImpl::reset();
}

// Starts the signal's tone in its classifier. If the classifier refuses, the caller changes
// nothing. Then, for each of this classifier's outputs that maps to this signal and is still
// started, the flag is cleared. For example, if the value stayed at 0.8 after the last subscriber
// left, the next 0.8 now gives the new subscriber a start.
bool ToneDetectorImpl::startDetectionFirstObserver(const char* in_szSignalId) {
    static const char* const s_szPrefix = "ToneDetectorImpl::startDetectionFirstObserver : ";
    TELVARO_TRACE_SCOPE(getLogger(), "ToneDetectorImpl::startDetectionFirstObserver");
    TELVARO_LOG_DEBUG(getLogger(), "starting \"" << in_szSignalId << "\" tone detection ");
    ClassifierHandle hClassifier;
    if (!classifierForSubscribedTone(in_szSignalId, hClassifier)) return false;
    TELVARO_LOG_DEBUG(getLogger(), s_szPrefix << "Classifier for tone \"" << in_szSignalId << "\" is \""
                                              << hClassifier->getClassifierName() << "\".");
    if (!hClassifier->startToneDetection(in_szSignalId, LimitedObjPtr<StringVector>())) {
        logRefusingClassifier(in_szSignalId, *hClassifier);
        return false;
    }
    // A tone the signal's outputs were inside when its last subscriber
    // left is news to the new one: it gets that tone's start, never an end
    // without a start.
    std::string strTone;
    for (auto it = m_toneDataHash.begin(); it != m_toneDataHash.end(); ++it) {
        ToneData& output = it->second;
        if (!output.m_bStarted || output.m_pClassifier != &*hClassifier) continue;
        if (hClassifier->getToneNameForOutput(it->first.c_str(), strTone) && strTone == in_szSignalId)
            output.m_bStarted = false;
    }
    return true;
}

// Failures are logged and returned, but every caller in this file ignores the result.
bool ToneDetectorImpl::stopDetectionLastObserver(const char* in_szSignalId) {
    static const char* const s_szPrefix = "ToneDetectorImpl::stopDetectionLastObserver : ";
    TELVARO_TRACE_SCOPE(getLogger(), "ToneDetectorImpl::stopDetectionLastObserver");
    TELVARO_LOG_DEBUG(getLogger(), s_szPrefix << "stopping \"" << in_szSignalId << "\" tone detection ");
    ClassifierHandle hClassifier;
    if (!classifierForSubscribedTone(in_szSignalId, hClassifier)) return false;
    TELVARO_LOG_DEBUG(getLogger(), "Classifier for tone \"" << in_szSignalId << "\" is \""
                                                            << hClassifier->getClassifierName() << "\".");
    if (!hClassifier->stopToneDetection(in_szSignalId, LimitedObjPtr<StringVector>())) {
        logRefusingClassifier(in_szSignalId, *hClassifier);
        return false;
    }
    return true;
}

// Two kinds of failure are told apart: no classifier takes the tone (logged as a corrupted set),
// or one was reported but its handle is null (asserted).
bool ToneDetectorImpl::classifierForSubscribedTone(const char* in_szSignalId, ClassifierHandle& out_hClassifier) {
    if (!findClassifierForTone(in_szSignalId, out_hClassifier)) {
        TELVARO_LOG_ERROR(getLogger(),
                          "Tone classifier set corrupted. Could not find one for tone: \"" << in_szSignalId << "\".");
        return false;
    }
    if (out_hClassifier.isNull()) {
        Assertion(false, "!pClassifier.isNull() && \"findClassifierForTone returned a null classifier\"", getLogger(),
                  __FILE__, __LINE__);
        return false;
    }
    return true;
}

void ToneDetectorImpl::logRefusingClassifier(const char* in_szSignalId, const ToneDetectorClassifier& in_classifier) {
    TELVARO_LOG_ERROR(getLogger(), "Bad classifier was selected. Tone\"" << in_szSignalId
                                                                         << "\" is not-supported by classifier \""
                                                                         << in_classifier.getClassifierName() << "\".");
}

// Each classifier gets the call id before the base class does.
void ToneDetectorImpl::callStart(const char* in_szCallId) {
    Lock lock(m_mutex);
    TELVARO_TRACE_SCOPE(getLogger(), "ToneDetectorImpl::callStart");
    for (auto it = classifierBegin(); it != classifierEnd(); ++it) it->second->callStart(in_szCallId);
    ToneDetectorWithLoggerImpl::callStart(in_szCallId);
}

void ToneDetectorImpl::callEnd() {
    Lock lock(m_mutex);
    TELVARO_TRACE_SCOPE(getLogger(), "ToneDetectorImpl::callEnd");
    for (auto it = classifierBegin(); it != classifierEnd(); ++it) it->second->callEnd();
    ToneDetectorWithLoggerImpl::callEnd();
}

// The caller owns the returned object. An unconfigured source gives a new, unconfigured detector.
// Otherwise the clone gets the classifiers through copyFrom and the output states, but no
// observers: any subscription found is asserted and dropped, since the observer table is not
// copied.
ToneDetectorImpl* ToneDetectorImpl::partialClone() const {
    Lock lock(m_mutex);
    ToneDetectorImpl* const pClone = new ToneDetectorImpl;
    if (!m_bConfigured) return pClone;
    pClone->copyFrom(*this);
    pClone->m_bConfigured = true;
    pClone->m_toneDataHash = m_toneDataHash;
    pClone->toneDataChanged();
    for (auto it = pClone->m_toneDataHash.begin(); it != pClone->m_toneDataHash.end(); ++it) {
        if (it->second.hasObservers()) {
            Assertion(false, "!toneDataIter.data().hasObservers()", getLogger(), __FILE__, __LINE__);
            it->second.m_vObserver.clear();
        }
    }
    return pClone;
}

bool ToneDetectorImpl::getDebugInfo(const std::string& in_strClassifierName,
                                    ToneDetectorClassifier::MapToneDebugInfo& out_map) const {
    Lock lock(m_mutex);
    ClassifierHandle hClassifier;
    if (!getClassifier(in_strClassifierName, hClassifier)) {
        TELVARO_LOG_DEBUG(getLogger(), "Failed to find classifier " << in_strClassifierName);
        return false;
    }
    out_map = hClassifier->getDebugInfo();
    return true;
}

std::uint64_t ToneDetectorImpl::getObserverCount() const {
    Lock lock(m_mutex);
    return m_observerHashMap.size();
}

std::size_t ToneDetectorImpl::getSubscriberCount(const char* in_szSignalId) const {
    Lock lock(m_mutex);
    // A null name is looked up as an empty string, and a missing entry counts as 0 subscribers.
    const auto it = m_toneDataHash.find(in_szSignalId ? in_szSignalId : "");
    return it == m_toneDataHash.end() ? 0 : it->second.m_vObserver.size();
}

} // namespace Media
} // namespace Telvaro
