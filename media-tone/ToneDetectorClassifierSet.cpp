// The set of tone classifiers a tone detector is made of.
#include <telvaro/media/ToneDetectorClassifierSet.h>

#include <telvaro/Assertion.h>
#include <telvaro/Logger.h>
#include <telvaro/ParameterTrie.h>

namespace Telvaro {
namespace Media {

// Passed as the scriptsDir parameter to every new audio classifier set in configure; it names two
// directories separated by a semicolon.
const char* const ToneDetectorClassifierSetImpl::cSCRIPTS_DIR = "./dsp;./tones";

// The audio set is empty until configure. Until then start, reset and adding an audio classifier
// all return false.
ToneDetectorClassifierSetImpl::ToneDetectorClassifierSetImpl() : m_bStarted(false) {}

// Each map is emptied one entry at a time so that every classifier's address is logged as it is
// erased. The audio set is released only after all three maps are empty, so no map entry outlives
// it.
ToneDetectorClassifierSetImpl::~ToneDetectorClassifierSetImpl() {
    TELVARO_TRACE_SCOPE(getLogger(), "ToneDetectorClassifierSetImpl::~ToneDetectorClassifierSetImpl");
    const struct {
        ClassifierMap* pMap;
        const char* szTitle;
    } aMaps[] = {{&m_mapNonAudioClassifiers, "m_mapNonAudioClassifiers contains "},
                 {&m_mapClassifiers, "m_mapClassifiers contains "},
                 {&m_mapTonesToClassifier, "m_mapTonesToClassifier contains "}};
    for (const auto& map : aMaps) {
        TELVARO_LOG_DEBUG(getLogger(), map.szTitle << map.pMap->size() << " classifiers.");
        while (!map.pMap->empty()) {
            const auto it = map.pMap->begin();
            TELVARO_LOG_DEBUG(getLogger(), "Erasing classifier " << it->first << " at address : "
                                                                 << static_cast<const void*>(it->second.get()));
            map.pMap->erase(it);
        }
    }
    m_pAudioClassifierSet.reset();
}

bool ToneDetectorClassifierSetImpl::configure(const TSHandle<VirtualFileSystem>& in_hFileSystem) {
    TELVARO_TRACE_SCOPE(getLogger(), "ToneDetectorClassifierSetImpl::configure");
    // Each call replaces the audio set, so classifiers added to an earlier set are dropped with
    // it. On either failure below, the new, unconfigured set stays in place.
    m_pAudioClassifierSet.reset(new AudioClassifierSet);
    ParameterTrie config;
    if (!config.setStringParameter("voxmantle.math.xpr.scriptLoader.scriptsDir", cSCRIPTS_DIR)) return false;
    return m_pAudioClassifierSet->configure(config, in_hFileSystem);
}

bool ToneDetectorClassifierSetImpl::start() {
    TELVARO_TRACE_SCOPE(getLogger(), "ToneDetectorClassifierSetImpl::start");
    // Calling start before configure is refused with an error rather than an assertion.
    if (!m_pAudioClassifierSet) {
        TELVARO_LOG_ERROR(getLogger(),
                          "Failed to start ToneDetectorClassifierSetImpl. Please call configure(), before start(). ");
        return false;
    }
    if (!m_pAudioClassifierSet->start()) {
        Assertion(false, "m_pAudioClassifierSet->start()", getLogger(), __FILE__, __LINE__);
        return false;
    }
    // The flag is set only after the audio set starts successfully, so a failed start leaves the
    // set reported as stopped.
    m_bStarted = true;
    return true;
}

bool ToneDetectorClassifierSetImpl::stop() {
    TELVARO_TRACE_SCOPE(getLogger(), "ToneDetectorClassifierSetImpl::stop");
    // Without an audio set this does nothing but still returns true. The flag is cleared only when
    // a set exists.
    if (m_pAudioClassifierSet) {
        m_pAudioClassifierSet->stop();
        m_bStarted = false;
    }
    return true;
}

bool ToneDetectorClassifierSetImpl::isStarted() const {
    TELVARO_TRACE_SCOPE(getLogger(), "ToneDetectorClassifierSetImpl::isStarted");
    // Reports this object's flag, not the audio set's own state.
    return m_bStarted;
}

bool ToneDetectorClassifierSetImpl::reset() {
    TELVARO_TRACE_SCOPE(getLogger(), "ToneDetectorClassifierSetImpl::reset");
    if (!m_pAudioClassifierSet) {
        TELVARO_LOG_ERROR(getLogger(), "Failed to reset ToneDetectorClassifierSetImpl. Please call configure(), before "
                                       "reset(). ");
        return false;
    }
    // Only the audio set is reset; classifiers that need no audio are not touched here.
    return m_pAudioClassifierSet->reset();
}

double ToneDetectorClassifierSetImpl::getCurrentAudioTime() const {
    // Before configure the audio time is 0.0.
    return m_pAudioClassifierSet ? m_pAudioClassifierSet->getCurrentAudioTime() : 0.0;
}

bool ToneDetectorClassifierSetImpl::pushLinearAudio(const double* in_pBegin, const double* in_pEnd) {
    // Returns false before configure; otherwise it returns the audio set's answer for the samples
    // in [in_pBegin, in_pEnd).
    return m_pAudioClassifierSet && m_pAudioClassifierSet->pushLinearAudio(in_pBegin, in_pEnd);
}

bool ToneDetectorClassifierSetImpl::addClassifier(ToneDetectorClassifier* in_pNewClassifier) {
    TELVARO_TRACE_SCOPE(getLogger(), "ToneDetectorClassifierSetImpl::addClassifier");
    // Held until it belongs to a map, so that every refusal deletes it.
    std::unique_ptr<ToneDetectorClassifier> pNew(in_pNewClassifier);
    // Classifiers can only be added while stopped. The unique_ptr deletes the refused classifier
    // on this return and on every other early return before release.
    if (isStarted()) {
        Assertion(false, "!isStarted() && \"Can't add a classifier once the \" \"detector is started\"", getLogger(),
                  __FILE__, __LINE__);
        return false;
    }
    if (!pNew) {
        Assertion(false, "in_pNewClassifier && \"Invalid classier pointer\"", getLogger(), __FILE__, __LINE__);
        return false;
    }
    // A classifier with a null name is filed under the empty string.
    const std::string strName = pNew->getClassifierName() ? pNew->getClassifierName() : "";
    ClassifierHandle hClassifier;
    // A classifier that needs no audio is owned by its handle in m_mapNonAudioClassifiers, not by
    // the audio set.
    if (!pNew->doesNeedAudio()) {
        hClassifier = ClassifierHandle(pNew.release());
        if (!m_mapNonAudioClassifiers.insert(ClassifierMap::value_type(strName, hClassifier)).second)
            Assertion(false, "m_mapNonAudioClassifiers.insert( ClassifierMap::value_type( strName, pClassifier )).second",
                      getLogger(), __FILE__, __LINE__);
    } else {
        if (!m_pAudioClassifierSet) {
            TELVARO_LOG_ERROR(getLogger(), "Failed to add classifier \"" << strName
                                                                         << "\". Please call configure(), before "
                                                                            "addClassifier(). ");
            return false;
        }
        // The audio classifier set takes the classifier whatever it answers.
        if (!m_pAudioClassifierSet->addClassifier(strName.c_str(), pNew.release())) {
            Assertion(false, "m_pAudioClassifierSet->addClassifier(strName.c_str(), in_pNewClassifier)", getLogger(),
                      __FILE__, __LINE__);
            return false;
        }
        // The audio set took the raw pointer, so the handle has to be rebuilt from the set's own
        // entry, found by name.
        const auto iteClassifier = m_pAudioClassifierSet->findClassifier(strName);
        if (iteClassifier == m_pAudioClassifierSet->classifierEnd()) {
            Assertion(false, "m_pAudioClassifierSet->end() != iteClassifier", getLogger(), __FILE__, __LINE__);
            return false;
        }
        // The DynamicCast yields a null handle when the entry is not a ToneDetectorClassifier.
        hClassifier = ClassifierHandle(iteClassifier->second, DynamicCast);
        if (hClassifier.isNull()) {
            Assertion(false, "!pClassifier.isNull()", getLogger(), __FILE__, __LINE__);
            return false;
        }
    }
    // Both kinds of classifier end up in m_mapClassifiers under their name and in
    // m_mapTonesToClassifier under each of their tones.
    return insertInHelperMaps(strName, hClassifier);
}

bool ToneDetectorClassifierSetImpl::insertInHelperMaps(const std::string& in_strName,
                                                       const ClassifierHandle& in_hClassifier) {
    TELVARO_LOG_TRACE(getLogger(), "ToneDetectorClassifierSetImpl::insertInHelperMaps");
    // A duplicate name fails here, before any tone is mapped.
    if (!m_mapClassifiers.insert(ClassifierMap::value_type(in_strName, in_hClassifier)).second) {
        TELVARO_LOG_ERROR(getLogger(), "Failed to add the classifier named \"" << in_strName
                                                                              << "\". Did you add the same classifier "
                                                                                 "twice?");
        Assertion(false, "false", getLogger(), __FILE__, __LINE__);
        return false;
    }
    const StringVector& vTones = in_hClassifier->getClassifiedTones();
    // A classifier must classify at least one tone. When it classifies none, its name entry
    // inserted just above stays in m_mapClassifiers.
    if (vTones.empty()) {
        TELVARO_LOG_ERROR(getLogger(), "Classifier named \"" << in_strName << "\" does not detect any tone.");
        Assertion(false, "false", getLogger(), __FILE__, __LINE__);
        return false;
    }
    for (const std::string& strTone : vTones)
        if (!m_mapTonesToClassifier.insert(ClassifierMap::value_type(strTone, in_hClassifier)).second) break;
    return true;
}

// Looks up by classifier name. On a miss the output is cleared, so the caller never keeps a stale
// handle.
bool ToneDetectorClassifierSetImpl::getClassifier(const std::string& in_strName,
                                                  ClassifierHandle& out_hClassifier) const {
    TELVARO_LOG_TRACE(getLogger(), "ToneDetectorClassifierSetImpl::getClassifier");
    const auto it = m_mapClassifiers.find(in_strName);
    if (it == m_mapClassifiers.end()) {
        TELVARO_LOG_WARN(getLogger(), "Can't find classifier named " << in_strName);
        out_hClassifier = ClassifierHandle();
        return false;
    }
    out_hClassifier = it->second;
    return true;
}

// Same as getClassifier, but keyed by tone name through m_mapTonesToClassifier.
bool ToneDetectorClassifierSetImpl::findClassifierForTone(const std::string& in_strTone,
                                                          ClassifierHandle& out_hClassifier) const {
    TELVARO_TRACE_SCOPE(getLogger(), "ToneDetectorClassifierSetImpl::findClassifierForTone");
    const auto it = m_mapTonesToClassifier.find(in_strTone);
    if (it == m_mapTonesToClassifier.end()) {
        TELVARO_LOG_WARN(getLogger(), "Can't find classifier for the tone " << in_strTone);
        out_hClassifier = ClassifierHandle();
        return false;
    }
    out_hClassifier = it->second;
    return true;
}

// Rebuilds this set as an unstarted copy of in_source. The audio set is cloned together with its
// classifiers, and every classifier that needs no audio is cloned on its own. When a clone has the
// wrong type, the method returns early and leaves a partial copy.
void ToneDetectorClassifierSetImpl::copyFrom(const ToneDetectorClassifierSetImpl& in_source) {
    TELVARO_TRACE_SCOPE(getLogger(), "ToneDetectorClassifierSetImpl::copyFrom");
    // Everything is cleared first, so entries from this set's earlier state never mix with the
    // copy.
    m_mapTonesToClassifier.clear();
    m_mapClassifiers.clear();
    m_mapNonAudioClassifiers.clear();
    m_bStarted = false;
    m_pAudioClassifierSet.reset();
    if (in_source.m_pAudioClassifierSet) {
        Cloneable* const pClone = in_source.m_pAudioClassifierSet->clone();
        AudioClassifierSet* const pSet = dynamic_cast<AudioClassifierSet*>(pClone);
        if (!pSet) {
            Assertion(false, "rhs.isNull() || m_ptr", getLogger(), __FILE__, __LINE__);
            delete pClone;
            return;
        }
        m_pAudioClassifierSet.reset(pSet);
        // The helper maps are filled from the cloned set's classifiers, so they point at the
        // copies and not at the source's classifiers.
        for (auto it = pSet->classifierBegin(); it != pSet->classifierEnd(); ++it) {
            const ClassifierHandle hClassifier(it->second, DynamicCast);
            if (hClassifier.isNull()) {
                Assertion(false, "! pClassifier.isNull()", getLogger(), __FILE__, __LINE__);
                return;
            }
            // The helper maps use the clone's reported name. The non-audio map below instead keeps
            // the source's key.
            if (!insertInHelperMaps(hClassifier->getClassifierName(), hClassifier))
                Assertion(false, "insertInHelperMaps( pClassifier->getClassifierName(), pClassifier )", getLogger(),
                          __FILE__, __LINE__);
        }
    }
    for (const auto& entry : in_source.m_mapNonAudioClassifiers) {
        Cloneable* const pClone = entry.second->clone();
        ToneDetectorClassifier* const pTyped = dynamic_cast<ToneDetectorClassifier*>(pClone);
        if (!pTyped) {
            delete pClone;
            Assertion(false, "! pClassifier.isNull()", getLogger(), __FILE__, __LINE__);
            return;
        }
        const ClassifierHandle hClassifier(pTyped);
        m_mapNonAudioClassifiers.insert(ClassifierMap::value_type(entry.first, hClassifier));
        if (!insertInHelperMaps(hClassifier->getClassifierName(), hClassifier))
            Assertion(false, "insertInHelperMaps( pClassifier->getClassifierName(), pClassifier )", getLogger(),
                      __FILE__, __LINE__);
    }
}

} // namespace Media
} // namespace Telvaro
