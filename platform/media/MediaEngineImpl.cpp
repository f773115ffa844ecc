// The media library's engine side: the stubs of the engine-endpoint
// interface, the engine-endpoint proxy's commands, peer-data events and the
// library's own task.
#include <media/MediaEngineImpl.h>

#include <telvaro/SharedTaskProxyImpl.h>
#include <telvaro/SingletonRegistry.h>
#include <telvaro/AceCleanup.h>

namespace Telvaro {

bool MediaEngineEndpointNoT::configure(Direction, MediaEndpointConfig* in_pConfig) {
    delete in_pConfig;
    Assertion(false, "Not implemented : MediaEngineEndpointNoT::configure", __FILE__, __LINE__);
    return false;
}

bool MediaEngineEndpointNoT::start(Direction) {
    Assertion(false, "Not implemented : MediaEngineEndpointNoT::start", __FILE__, __LINE__);
    return false;
}

MediaEndpointProcessor* MediaEngineEndpointNoT::getProcessor() {
    Assertion(false, "Not implemented : MediaEndpointImpl::getProcessor", __FILE__, __LINE__);
    return nullptr;
}

MediaEndpointProcessor* MediaEngine::getEndpointProcessor(const char*, const char*) {
    Assertion(false, "Not implemented : MediaEngineGetEndpointImpl::getEndpointProcessor", __FILE__, __LINE__);
    return nullptr;
}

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

SendPeerDataEvent::SendPeerDataEvent(const SendPeerDataEvent& in_other)
    : Object(), OutputStreamable(), EventIf(), Cloneable(), CloneableEvent(), MediaEvent(),
      MediaEventWithDirImpl(in_other), m_pData(in_other.m_pData) {}

bool MediaEngEptProxyNoT::getCapacity(Direction in_direction) {
    return enqueueEvent_MO(new MediaEngEptCommandEvent(MediaEngEptCommandEvent::eGET_CAPACITY, in_direction),
                           "MediaEngEptProxy::getCapacity", 0);
}

bool MediaEngEptProxyNoT::configure(Direction in_direction, MediaEndpointConfig* in_pConfig) {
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
    bool start() override {
        setTaskState(Task::RUNNING_STATE);
        return true;
    }
    bool stop() override {
        setTaskState(Task::STOPPED_STATE);
        return true;
    }
    bool kill() override { return stop(); }
    bool waitUntilDone() override { return true; }
};

MediaLibraryTask& mediaLibraryTask() {
    static MediaLibraryTask* s_pInstance = []() {
        MediaLibraryTask* pNew = new MediaLibraryTask();
        void* pFound = SingletonRegistry::getInstance()->insert("MediaEngineImplNoT::Singleton", pNew,
                                                                &deleteCleanupFunc<MediaLibraryTask>, nullptr);
        if (pFound != pNew) delete pNew;
        return static_cast<MediaLibraryTask*>(pFound);
    }();
    return *s_pInstance;
}

} // namespace

CountedObjPtr<ManageableWaitableStartTask, TSReferenceCount> MediaEngineImplNoT::getTaskHandle() {
    return mediaLibraryTask().getManageableTask();
}

} // namespace Telvaro
