// The tone detector of one call leg.
//
// The leg's audio is written into it as G.711 bytes (mu-law type 0, A-law
// type 1) or as linear samples held as doubles (type 8; the length is still
// counted in bytes, so it must be a multiple of 8).  The detector turns the
// bytes into linear samples, lets its classifier set cut them into analysis
// windows and classify each, then reads every classifier's outputs once per
// write: an output rising to 0.5 or more starts a tone, a started output
// falling below 0.49 ends it, and each change becomes an event for the
// observers subscribed to the signal id the classifier maps the output to.
//
// Observers: addObserver takes ownership and gives back the key;
// startDetection subscribes a key to a signal id (the first subscriber
// makes the handling classifier start the signal; a signal that no
// classifier handles, or a second subscription of the same key to one
// signal, is refused); stopDetection and removeObserver undo it (the last
// subscriber stops the signal).  reset() makes a detector ready for another
// user: every subscription and every observer goes, the signals are stopped
// and the classifiers reset, so a pooled detector never reports to the
// observers of its previous call.
//
// Threads: every operation takes the detector's lock (recursive), so audio
// may be written on a media thread while another thread adds, subscribes
// and removes observers.  Observers are called with the lock held, from a
// copy of the signal's list: an observer may subscribe, unsubscribe or
// remove observers (itself included) from onEvent; one removed meanwhile is
// not called any more.  An observer must not wait in onEvent for another
// thread that is calling into the same detector.
#ifndef TELVARO_MEDIA_TONEDETECTORIMPL_H
#define TELVARO_MEDIA_TONEDETECTORIMPL_H

#include <telvaro/CountedObjPtr.h>
#include <telvaro/DoubleVector.h>
#include <telvaro/LMHashMap.h>
#include <telvaro/MemAllocator.h>
#include <telvaro/media/ToneDetectorClassifierSet.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace Telvaro {
namespace Media {

class ToneDetectorImpl : public ToneDetectorClassifierSetImpl,
                         public virtual ToneDetector,
                         public virtual ::Media::Signal::MediaSinkDetector {
public:
    typedef MediaEndpointProcessor::Observer Observer;
    typedef LimitedObjPtr<Observer> ObserverKey;
    typedef CountedObjPtr<Observer, ReferenceCount> ObserverPtr;

    // Hashes an observer key by its address divided by 4.
    struct ObserverKeyHash {
        std::uint64_t operator()(const ObserverKey& in_key) const {
            return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(in_key.get()) / 4);
        }
    };

    // What the detector keeps per signal id and per classifier output.
    struct ToneData {
        ToneData() : m_bStarted(false), m_pClassifier(nullptr) {}
        bool hasObservers() const { return !m_vObserver.empty(); }
        // The subscribers, in subscription order (each at most once).
        std::vector<ObserverPtr> m_vObserver;
        // True while the output of this name is inside a tone.
        bool m_bStarted;
        // The classifier whose output last started a tone under this name.
        const ToneDetectorClassifier* m_pClassifier;
    };

    TELVARO_CLASS_MEM_ALLOCATOR("ToneDetectorImpl")

    ToneDetectorImpl();
    ToneDetectorImpl(const ToneDetectorImpl&) = delete;
    ToneDetectorImpl& operator=(const ToneDetectorImpl&) = delete;
    ~ToneDetectorImpl() override;

    // Configures the classifier set from the tone package; sets the
    // configured flag on success.
    bool configure(const TSHandle<VirtualFileSystem>& in_hFileSystem);
    bool isConfigured() const;

    bool writeData(const unsigned char* in_pData, unsigned long in_ulLength, unsigned long in_ulSecond,
                   const ::Media::Format& in_format) override;
    bool reset() override;
    ObserverKey addObserver(Observer* in_pObserver) override;
    bool startDetection(const char* in_szSignalId, const ObserverKey& in_key) override;
    bool stopDetection(const char* in_szSignalId, const ObserverKey& in_key) override;
    void removeObserver(const ObserverKey& in_key) override;
    void callStart(const char* in_szCallId) override;
    void callEnd() override;

    // A new detector (owned by the caller) with its own copy of the
    // classifier set and of the tone-data table, and no observers.
    ToneDetectorImpl* partialClone() const;
    bool getDebugInfo(const std::string& in_strClassifierName, ToneDetectorClassifier::MapToneDebugInfo& out_map) const;

    double getToneStartedThreshold() const { return m_dToneStartedThreshold; }
    double getToneEndedThreshold() const { return m_dToneEndedThreshold; }
    // Registered observers, and subscribers of a signal id (for tests and
    // status output).
    std::uint64_t getObserverCount() const;
    std::size_t getSubscriberCount(const char* in_szSignalId) const;

protected:
    bool startDetectionFirstObserver(const char* in_szSignalId);
    bool stopDetectionLastObserver(const char* in_szSignalId);
    // The classifier handling a tone being started or stopped: false (and
    // an error) when the set has none.
    bool classifierForSubscribedTone(const char* in_szSignalId, ClassifierHandle& out_hClassifier);
    void logRefusingClassifier(const char* in_szSignalId, const ToneDetectorClassifier& in_classifier);

private:
    typedef LMHashMap<ObserverKey, ObserverPtr, ObserverKeyHash> ObserverHashMap;
    typedef LMHashMap<std::string, ToneData> ToneDataHash;

    bool processResults();
    // Forgets the values last read: the next write reads every result.
    void forgetResultsRead();
    bool processOneResult(ToneDetectorClassifier& io_classifier, std::size_t in_uiSlot, const char* in_szOutput,
                          double in_dValue);
    // The DEBUG line of one output of a classifier being processed.
    void traceToneResult(const char* in_szOutput) const;
    // The entry of a classifier output (the in_uiSlot-th output of all
    // classifiers), made when missing.  Found by name once, then kept while
    // the table keeps its layout: a look-up by name per output and packet
    // costs more than the rest of the bookkeeping.
    ToneData& outputEntry(std::size_t in_uiSlot, const char* in_szOutput);
    // Every insertion into or removal from m_toneDataHash counts here.
    void toneDataChanged() { ++m_ullToneDataGeneration; }
    // Calls every subscriber of in_data that is still registered, from a
    // copy of the list.
    void notifyObservers(const ToneData& in_data, const ::Media::Signal::Detector::Event& in_event) const;

    mutable std::recursive_mutex m_mutex;
    ObserverHashMap m_observerHashMap;
    ToneDataHash m_toneDataHash;
    Math::DoubleVector m_vecScratchLinearAudio;
    std::string m_strScratch;
    struct OutputSlot {
        const std::string* pName = nullptr;
        ToneData* pEntry = nullptr;
        unsigned long long ullGeneration = 0;
    };
    std::vector<OutputSlot> m_vOutputSlots;
    unsigned long long m_ullToneDataGeneration = 1;
    // The subscribers being notified (a copy of a signal's list).
    mutable std::vector<ObserverPtr> m_vNotifyScratch;
    // Per classifier (in set order), the values its result held when last
    // read: a result that has not changed since cannot start or end a tone
    // and is not read again.  Emptied (and the count moved on) whenever
    // subscriptions change.
    std::vector<std::vector<double> > m_vResultsRead;
    unsigned long m_ulSubscriptionChanges;
    double m_dToneStartedThreshold;
    double m_dToneEndedThreshold;
    bool m_bConfigured;
    // True while the results of a write are read (and observers called).
    bool m_bWriting;
};

} // namespace Media
} // namespace Telvaro

#endif
