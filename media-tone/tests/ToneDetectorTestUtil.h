// Shared by the tone-detector tests: an observer that records what it is
// told, and a detector built the factory's way (configure, add the
// classifiers, start) over the tests' package.
#ifndef TELVARO_MEDIA_TONE_TESTS_TONEDETECTORTESTUTIL_H
#define TELVARO_MEDIA_TONE_TESTS_TONEDETECTORTESTUTIL_H

#include "ScriptToneClassifier.h"

#include <telvaro/media/ToneDetectorImpl.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Telvaro {
namespace Test {

struct RecordedEvent {
    int iObserver;
    int iType;  // 0 start, 1 end
    std::string strName;
    bool operator==(const RecordedEvent& o) const {
        return iObserver == o.iObserver && iType == o.iType && strName == o.strName;
    }
};

inline std::ostream& operator<<(std::ostream& out, const RecordedEvent& e) {
    return out << "{" << e.iObserver << ", " << (e.iType == 0 ? "start" : "end") << ", " << e.strName << "}";
}

typedef std::vector<RecordedEvent> EventLog;

class RecordingObserver : public MediaEndpointProcessor::Observer {
public:
    typedef std::function<void(const ::Media::Signal::Detector::Event&)> Action;

    RecordingObserver(int in_iId, std::shared_ptr<EventLog> in_pLog, std::shared_ptr<int> in_pDeleted = nullptr)
        : m_iId(in_iId), m_pLog(in_pLog), m_pDeleted(in_pDeleted) {}
    ~RecordingObserver() override {
        if (m_pDeleted) ++*m_pDeleted;
    }
    void onEvent(const MediaEndpointProcessorEvent& in_event) override {
        const auto* pEvent = dynamic_cast<const ::Media::Signal::Detector::Event*>(&in_event);
        if (!pEvent) return;
        if (m_pLog) m_pLog->push_back(RecordedEvent{m_iId, pEvent->getSigDetEvtType(), pEvent->getSignalName()});
        if (m_action) m_action(*pEvent);
    }
    // Run after each event is recorded.
    void setAction(const Action& in_action) { m_action = in_action; }

private:
    int m_iId;
    std::shared_ptr<EventLog> m_pLog;
    std::shared_ptr<int> m_pDeleted;
    Action m_action;
};

// A configured and started detector with the classifiers given, or null.
inline std::unique_ptr<Media::ToneDetectorImpl> makeDetector(const std::vector<ScriptToneClassifier*>& in_vClassifiers) {
    std::unique_ptr<Media::ToneDetectorImpl> p(new Media::ToneDetectorImpl);
    bool bOk = p->configure(testPackage());
    for (ScriptToneClassifier* pClassifier : in_vClassifiers)
        if (!p->addClassifier(pClassifier)) bOk = false;
    if (!bOk || !p->start()) return nullptr;
    return p;
}

} // namespace Test
} // namespace Telvaro

#endif
