// The media library's engine side: the stubs of the engine-endpoint
// interface, the engine-endpoint proxy's commands, peer-data events and the
// library's own task.
#include <media/MediaEngineImpl.h>

#include <telvaro/SharedTaskProxyImpl.h>
#include <telvaro/SingletonRegistry.h>
#include <telvaro/AceCleanup.h>

#include <atomic>
#include <string>

namespace Telvaro {

// The caller hands over in_pConfig with the call, so it is deleted even here, where configuration
// is refused with an assertion and false.
bool MediaEngineEndpointNoT::configure(Direction, MediaEndpointConfig* in_pConfig) {
    delete in_pConfig;
    Assertion(false, "Not implemented : MediaEngineEndpointNoT::configure", __FILE__, __LINE__);
    return false;
}

bool MediaEngineEndpointNoT::start(Direction) {
    Assertion(false, "Not implemented : MediaEngineEndpointNoT::start", __FILE__, __LINE__);
    return false;
}

// Like start above, this base version asserts and reports failure, here as a null processor.
MediaEndpointProcessor* MediaEngineEndpointNoT::getProcessor() {
    Assertion(false, "Not implemented : MediaEndpointImpl::getProcessor", __FILE__, __LINE__);
    return nullptr;
}

namespace {

// A media endpoint over an engine endpoint of the call side (owned).  The
// engine endpoint queues what it is asked to its engine task.
class EngineMediaEndpoint : public MediaEndpoint {
public:
    // in_szEndpointId must be non-null to build the std::string; getEndpoint checks this before
    // constructing, while a null call id becomes "".
    EngineMediaEndpoint(MediaEngineEndpointNoT* in_pEndpoint, const char* in_szEndpointId, const char* in_szCallId)
        : m_pEndpoint(in_pEndpoint), m_strEndpointId(in_szEndpointId), m_strCallId(in_szCallId ? in_szCallId : "") {}
    // Owns the engine endpoint; copying is deleted because two copies would delete it twice.
    ~EngineMediaEndpoint() override { delete m_pEndpoint; }
    EngineMediaEndpoint(const EngineMediaEndpoint&) = delete;
    EngineMediaEndpoint& operator=(const EngineMediaEndpoint&) = delete;

    bool configure(int in_iDirection, MediaEndpointConfig* in_pConfig) override {
        // The int direction is cast to the enum, and ownership of in_pConfig passes on with the
        // call.
        return m_pEndpoint->configure(static_cast<MediaEndpoint::Direction>(in_iDirection), in_pConfig);
    }
    // The ids are kept as copies, so the returned pointers stay valid for the endpoint's lifetime
    // whatever the caller does with its strings.
    const char* getEndpointId() const override { return m_strEndpointId.c_str(); }
    const char* getCallId() const override { return m_strCallId.c_str(); }

private:
    MediaEngineEndpointNoT* m_pEndpoint;
    std::string m_strEndpointId;
    std::string m_strCallId;
};

} // namespace

MediaEndpoint* MediaEngine::getEndpoint(MediaEndpointCallback* in_pCallback, const char* in_szCallId,
                                        const char* in_szEndpointId, MediaEndpointSpec* in_pSpec) {
    if (in_szEndpointId == nullptr) {
        // in_pSpec is owned by this call, so it is freed on refusal; on success it passes to
        // newEngineEndpoint.
        delete in_pSpec;
        Assertion(false, "in_szEndpointId != 0", __FILE__, __LINE__);
        return nullptr;
    }
    MediaEngineEndpointNoT* pEndpoint = newEngineEndpoint(in_szCallId, 0, in_pCallback, in_pSpec, in_szEndpointId);
    if (pEndpoint == nullptr) return nullptr;
    return new EngineMediaEndpoint(pEndpoint, in_szEndpointId, in_szCallId);
}

// Always refuses: frees the spec, logs the call id and returns null.
MediaEndpoint* MediaEngine::getEndpointNoId(MediaEndpointCallback*, const char* in_szCallId, MediaEndpointSpec* in_pSpec) {
    delete in_pSpec;
    static const Logger s_logger("voxmantle.media.engine");
    TELVARO_LOG_ERROR(s_logger, "no endpoint without an endpoint id in this engine (call " << (in_szCallId ? in_szCallId : "")
                                                                                  << ")");
    return nullptr;
}

MediaEndpointProcessor* MediaEngine::getEndpointProcessor(const char*, const char*) {
    Assertion(false, "Not implemented : MediaEngineGetEndpointImpl::getEndpointProcessor", __FILE__, __LINE__);
    return nullptr;
}

// Deep-copies the peer data through clone; if the clone is not a MediaPeerData it is freed, an
// assertion is raised and m_pData is left empty.
SendPeerDataEvent::SendPeerDataEvent(int in_iDirection, const MediaPeerData& in_data)
    : MediaEventWithDirImpl(eMEDIA_EVT_SEND_PEER_DATA, in_iDirection) {
    Cloneable* pClone = in_data.clone();
    MediaPeerData* pData = dynamic_cast<MediaPeerData*>(pClone);
    if (pData == nullptr) {
        delete pClone;
        Assertion(false, "(pCloneable == 0) || m_ptr", __FILE__, __LINE__);
        return;
    }
    m_pData = CloneableObjPtr<MediaPeerData>(pData);
}

// Every base except MediaEventWithDirImpl is default-constructed; event type and direction are
// copied through MediaEventWithDirImpl.
SendPeerDataEvent::SendPeerDataEvent(const SendPeerDataEvent& in_other)
    : Object(), OutputStreamable(), EventIf(), Cloneable(), CloneableEvent(), MediaEvent(),
      MediaEventWithDirImpl(in_other), m_pData(in_other.m_pData) {}

// Each proxy command only queues a MediaEngEptCommandEvent; the result is what enqueueEvent_MO
// reports for the queuing, not the command's outcome.
bool MediaEngEptProxyNoT::getCapacity(Direction in_direction) {
    return enqueueEvent_MO(new MediaEngEptCommandEvent(MediaEngEptCommandEvent::eGET_CAPACITY, in_direction),
                           "MediaEngEptProxy::getCapacity", 0);
}

bool MediaEngEptProxyNoT::configure(Direction in_direction, MediaEndpointConfig* in_pConfig) {
    // The config pointer travels inside the event.
    return enqueueEvent_MO(new MediaEngEptCommandEvent(MediaEngEptCommandEvent::eCONFIGURE, in_direction, in_pConfig),
                           "MediaEngEptProxy::configure", 0);
}

bool MediaEngEptProxyNoT::start(Direction in_direction) {
    return enqueueEvent_MO(new MediaEngEptCommandEvent(MediaEngEptCommandEvent::eSTART, in_direction),
                           "MediaEngEptProxy::start", 0);
}

bool MediaEngEptProxyNoT::stop(Direction in_direction) {
    return enqueueEvent_MO(new MediaEngEptCommandEvent(MediaEngEptCommandEvent::eSTOP, in_direction),
                           "MediaEngEptProxy::stop", 0);
}

namespace {

// The media library's task: nothing of its own runs here yet, it only
// follows the start and stop of whoever runs it.
class MediaLibraryTask : public SharedTaskProxyImpl {
public:
    MediaLibraryTask() { setTaskName("MediaEngineImpl"); }
    // start and stop only record the task state; there is no thread to launch or join.
    bool start() override {
        setTaskState(Task::RUNNING_STATE);
        return true;
    }
    bool stop() override {
        setTaskState(Task::STOPPED_STATE);
        return true;
    }
    bool kill() override { return stop(); }
    // Returns at once, since nothing runs to wait for.
    bool waitUntilDone() override { return true; }
};

MediaLibraryTask& mediaLibraryTask() {
    // The lambda runs once; if the registry already holds an object under this key, the new task
    // is deleted and the registered one is used.
    static MediaLibraryTask* s_pInstance = []() {
        MediaLibraryTask* pNew = new MediaLibraryTask();
        void* pFound = SingletonRegistry::getInstance()->insert("MediaEngineImplNoT::Singleton", pNew,
                                                                &deleteCleanupFunc<MediaLibraryTask>, nullptr);
        if (pFound != pNew) delete pNew;
        return static_cast<MediaLibraryTask*>(pFound);
    }();
    return *s_pInstance;
}

// Set by simulateNoTask; while true, getTaskHandle returns an empty handle instead of the library
// task's.
std::atomic<bool> s_bNoTask{false};

} // namespace

CountedObjPtr<ManageableWaitableStartTask, TSReferenceCount> MediaEngineImplNoT::getTaskHandle() {
    if (s_bNoTask.load()) return CountedObjPtr<ManageableWaitableStartTask, TSReferenceCount>();
    return mediaLibraryTask().getManageableTask();
}

void MediaEngineImplNoT::simulateNoTask(bool in_bNoTask) { s_bNoTask.store(in_bNoTask); }

} // namespace Telvaro
