// The asynchronous file writer: caller-side file objects, the writer task
// and its process-wide instance.
#include <telvaro/NonBlockingOutFileTask.h>

#include <telvaro/Assertion.h>
#include <telvaro/FileAppender.h>
#include <telvaro/Logger.h>
#include <telvaro/MonotonicDeadline.h>
#include <telvaro/OnDemandSingleton.h>

#include <ace/Manual_Event.h>
#include <ace/Auto_Event.h>
#include <ace/OS_NS_unistd.h>

#include <log4cplus/hierarchy.h>
#include <log4cplus/logger.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.thread.NonBlockingOutFileTask")

namespace Telvaro {

namespace {

const char* const s_szSingletonName = "NonBlockingOutFileTaskSingleton";
const char* const s_szBufferAccount = "NonBlockingOutFileTask::Buffer";

typedef NonBlockingOutFileTask::FileSM FileSM;
typedef TaskObjectProxy<FileSM> FileProxyBase;

// Opens a new writer-side file under the proxy's id (replacing an earlier
// one); the synchronous form signals its waiter, also when it never runs.
class Open_MO : public FileProxyBase::ProxyData_MO {
public:
    TELVARO_CLASS_MEM_ALLOCATOR("NonBlockingOutFileTask::FileSMProxy:: MO")
    Open_MO(const FileProxyBase& in_proxy, const std::string& in_strPath, int in_iMode,
            const NonBlockingOutFileTask::FileStatusPtr& in_pStatus, ACE_Auto_Event* in_pDone)
        : ProxyData_MO(in_proxy.getContainer(), in_proxy.getObjectID()),
          m_strPath(in_strPath),
          m_iMode(in_iMode),
          m_pStatus(in_pStatus),
          m_pDone(in_pDone) {}
    ~Open_MO() override { signal(); }

    int call() override {
        FileProxyBase::ObjPtr pFile(new FileSM(m_pStatus));
        pFile->open(m_strPath.c_str(), m_iMode);
        if (!m_proxyData.getContainer().isNull())
            m_proxyData.getContainer()->insertObject(m_proxyData.getObjectID(), pFile);
        signal();
        return MOCALL_SUCCESS;
    }

private:
    void signal() {
        if (m_pDone) m_pDone->signal();
        m_pDone = nullptr;
    }
    std::string m_strPath;
    int m_iMode;
    NonBlockingOutFileTask::FileStatusPtr m_pStatus;
    ACE_Auto_Event* m_pDone;
};

// The synchronous open: the caller waits for the event, which is signalled
// when the open ran and when the method object was dropped unrun.
class SyncOpen_MO : public Open_MO {
public:
    SyncOpen_MO(const FileProxyBase& in_proxy, const std::string& in_strPath, int in_iMode,
                const NonBlockingOutFileTask::FileStatusPtr& in_pStatus, ACE_Auto_Event& io_done)
        : Open_MO(in_proxy, in_strPath, in_iMode, in_pStatus, &io_done) {}
};

// Writes its buffers in order; a buffer that is never written goes back to
// the pool.  Until the writer takes them, the file object may append to the
// last buffer and add buffers (the hand-over's pending request).
class Write_MO : public FileProxyBase::MethodObject {
public:
    TELVARO_CLASS_MEM_ALLOCATOR("NonBlockingOutFileTask::FileSMProxy:: MO")
    typedef NonBlockingOutFileTask::HandOver HandOver;
    Write_MO(const FileProxyBase& in_proxy, NonBlockingOutFileTask& in_task, NonBlockingOutFileTask::Buffer* in_pBuffer,
             const NonBlockingOutFileTask::HandOverPtr& in_pHandOver)
        : MethodObject(in_proxy), m_task(in_task), m_pHandOver(in_pHandOver) {
        m_buffers.apBuffer[0] = in_pBuffer;
        m_buffers.uiCount = 1;
    }
    ~Write_MO() override {
        if (m_buffers.uiCount == 0) return;
        take();
        freeBuffers();
    }
    // The file object may append to these until the writer takes them.
    HandOver::Buffers* buffers() { return &m_buffers; }

    MOCallStatus call_i(FileProxyBase::ObjPtr in_pFile) override {
        m_task.countWriteRequest();
        m_task.waitForBatch(*m_pHandOver);
        take();
        bool bWritten = false;
        for (unsigned i = 0; i < m_buffers.uiCount; ++i) bWritten |= in_pFile->write(*m_buffers.apBuffer[i]);
        if (bWritten) m_task.markDirty(m_proxyData.getObjectID());
        freeBuffers();
        return MOCALL_SUCCESS;
    }

private:
    // From here on the file object no longer touches the buffers.
    void take() {
        HandOver::Guard guard(*m_pHandOver);
        if (m_pHandOver->pPending == &m_buffers) m_pHandOver->pPending = nullptr;
    }
    void freeBuffers() {
        for (unsigned i = 0; i < m_buffers.uiCount; ++i) m_task.freeBuffer(m_buffers.apBuffer[i]);
        m_buffers.uiCount = 0;
    }

    NonBlockingOutFileTask& m_task;
    HandOver::Buffers m_buffers;
    NonBlockingOutFileTask::HandOverPtr m_pHandOver;
};

// Closes the writer-side file and releases it; the synchronous form
// signals its waiter, also when it never runs.
class Close_MO : public FileProxyBase::ProxyData_MO {
public:
    TELVARO_CLASS_MEM_ALLOCATOR("NonBlockingOutFileTask:: FileSMProxy::MO")
    Close_MO(const FileProxyBase& in_proxy, ACE_Auto_Event* in_pDone)
        : ProxyData_MO(in_proxy.getContainer(), in_proxy.getObjectID()), m_pDone(in_pDone) {}
    ~Close_MO() override { signal(); }
    int call() override {
        FileProxyBase::ObjPtr pFile = m_proxyData.getObject();
        if (!pFile.isNull()) {
            pFile->close();
            pFile = FileProxyBase::ObjPtr();
            m_proxyData.getContainer()->releaseObject(m_proxyData.getObjectID());
        }
        signal();
        return MOCALL_SUCCESS;
    }

private:
    void signal() {
        if (m_pDone) m_pDone->signal();
        m_pDone = nullptr;
    }
    ACE_Auto_Event* m_pDone;
};

// The synchronous close (the file's close and its destruction): signals its
// waiter like the synchronous open.
class SyncClose_MO : public Close_MO {
public:
    SyncClose_MO(const FileProxyBase& in_proxy, ACE_Auto_Event& io_done) : Close_MO(in_proxy, &io_done) {}
};

} // namespace

// ---------------------------------------------------------------------------
// FileSM

NonBlockingOutFileTask::FileSM::FileSM(const FileStatusPtr& in_pStatus)
    : ObjectWithLogger<LoggingIdLogger>(*fileScopeLogger()),
      m_bLogErrors(true),
      m_bOpen(false),
      m_bDirty(false),
      m_pStatus(in_pStatus) {}

NonBlockingOutFileTask::FileSM::~FileSM() {
    TELVARO_TRACE_SCOPE(getLogger(), "FileSM::close");
    if (m_bOpen) {
        m_stream.close();
        if (m_stream.fail()) reportFailure("failed to close NonBlockingOutFileTask file ");
        m_bOpen = false;
    }
}

void NonBlockingOutFileTask::FileSM::reportFailure(const char* in_szText) {
    if (!m_pStatus.isNull()) m_pStatus->bFailed = true;
    if (!m_bLogErrors) return;
    m_bLogErrors = false;
    TELVARO_LOG_ERROR(getLogger(), in_szText << m_strFileName);
}

bool NonBlockingOutFileTask::FileSM::open(const char* in_szPath, int in_iMode) {
    TELVARO_TRACE_SCOPE(getLogger(), "FileSM::open");
    close();
    m_strFileName = in_szPath ? in_szPath : "";
    TELVARO_LOG_DEBUG(getLogger(), "Opening NonBlockingOutFileTask file for output : " << m_strFileName);
    m_stream.clear();
    m_stream.open(m_strFileName, tofstream::fromOpenModeBits(in_iMode) | std::ios_base::out);
    m_bOpen = m_stream.is_open() && !m_stream.fail();
    m_bDirty = false;
    if (!m_bOpen) reportFailure("failed to open NonBlockingOutFileTask file ");
    else if (!m_pStatus.isNull()) m_pStatus->bOpened = true;
    return m_bOpen;
}

bool NonBlockingOutFileTask::FileSM::write(const char* in_pData, unsigned long in_uiLength) {
    TELVARO_TRACE_SCOPE(getLogger(), "FileSM::write");
    if (!m_bOpen) {
        // The file was closed (or never opened) under the caller's feet:
        // its bytes cannot be kept.
        if (!m_pStatus.isNull()) m_pStatus->bFailed = true;
        return false;
    }
    m_stream.write(in_pData, static_cast<std::streamsize>(in_uiLength));
    if (!m_stream.fail()) {
        m_bDirty = true;
        return true;
    }
    reportFailure("failed to write data block in file ");
    return false;
}

bool NonBlockingOutFileTask::FileSM::write(const Buffer& in_buffer) {
    return write(in_buffer.data(), static_cast<unsigned long>(in_buffer.size()));
}

bool NonBlockingOutFileTask::FileSM::good() const { return m_stream.good(); }

void NonBlockingOutFileTask::FileSM::close() {
    TELVARO_TRACE_SCOPE(getLogger(), "FileSM::close");
    if (!m_bOpen) return;
    m_stream.close();
    m_bOpen = false;
    m_bDirty = false;
    if (m_stream.fail()) reportFailure("failed to write data block in file ");
}

bool NonBlockingOutFileTask::FileSM::flush() {
    if (!m_bOpen || !m_bDirty) return true;
    m_bDirty = false;
    m_stream.flush();
    if (m_stream.bad() || m_stream.fail()) {
        reportFailure("failed to write data block in file ");
        return false;
    }
    return true;
}

tofstream::File::pos_type NonBlockingOutFileTask::FileSM::tellp() {
    if (m_stream.bad() || m_stream.fail()) return -1;
    return static_cast<pos_type>(m_stream.tellp());
}

void NonBlockingOutFileTask::FileSM::clear(int in_iState) {
    m_stream.clear(static_cast<std::ios_base::iostate>(in_iState));
}

// ---------------------------------------------------------------------------
// FileSMProxy

NonBlockingOutFileTask::FileSMProxy::FileSMProxy(NonBlockingOutFileTask& in_task)
    : TaskObjectProxy<FileSM>(in_task.getIDGenerator(), in_task.getActivationQueue(), in_task.getFiles()),
      m_task(in_task),
      m_bOpen(false),
      m_uiBytesHandedOver(0),
      m_pBuffer(nullptr),
      m_bBinary(false),
      m_bDestroyed(false),
      m_pHandOver(new HandOver),
      m_bLastQueuedWrite(false) {}

NonBlockingOutFileTask::FileSMProxy::~FileSMProxy() { destroy(); }

void NonBlockingOutFileTask::FileSMProxy::destroy() {
    if (m_bDestroyed) return;
    m_bDestroyed = true;
    m_bLastQueuedWrite = false;
    if (m_bOpen) {
        close();
        proxyDestruction();
    } else if (!Task::enqueue(m_task.getActivationQueue(), newReleaseObjectAndIdMO(), "FileSMProxy::release")) {
        // A writer-side file may still sit under this id (a failed open):
        // released on the writer thread, which then gives the id back.
        proxyDestruction();
    }
    if (m_pBuffer) {
        m_task.freeBuffer(m_pBuffer);
        m_pBuffer = nullptr;
    }
}

bool NonBlockingOutFileTask::FileSMProxy::write(const char* in_pData, unsigned long in_uiLength) {
    if (!m_bOpen) return false;
    if (writerFailed()) return false;
    unsigned long uiDone = 0;
    while (uiDone < in_uiLength) {
        if (!m_pBuffer) {
            m_pBuffer = m_task.allocateBuffer();
            if (!m_pBuffer) {
                Assertion(false, "! m_pBuffer.isNull()", *fileScopeLogger(), "NonBlockingOutFileTask.cpp", __LINE__);
                return false;
            }
        }
        const std::uint64_t uiFill = m_pBuffer->size();
        const std::uint64_t uiCopy = std::min<std::uint64_t>(Buffer::capacity() - uiFill, in_uiLength - uiDone);
        std::memcpy(m_pBuffer->data() + uiFill, in_pData + uiDone, static_cast<std::size_t>(uiCopy));
        m_pBuffer->setSize(uiFill + uiCopy);
        uiDone += static_cast<unsigned long>(uiCopy);
        if (m_pBuffer->size() == Buffer::capacity() && !flushBuffer()) return false;
    }
    return true;
}

bool NonBlockingOutFileTask::FileSMProxy::flushBuffer() {
    if (!m_pBuffer || m_pBuffer->size() == 0) return true;
    const std::uint64_t uiSize = m_pBuffer->size();
    if (m_bLastQueuedWrite) {
        // The previous write still waits for the writer: its last buffer
        // takes these bytes, or this buffer joins it.
        NonBlockingOutFileTask::HandOver::Guard guard(*m_pHandOver);
        NonBlockingOutFileTask::HandOver::Buffers* const pPending = m_pHandOver->pPending;
        if (pPending) {
            Buffer* const pLast = pPending->apBuffer[pPending->uiCount - 1];
            if (pLast->size() + uiSize <= Buffer::capacity()) {
                std::memcpy(pLast->data() + pLast->size(), m_pBuffer->data(), static_cast<std::size_t>(uiSize));
                pLast->setSize(pLast->size() + uiSize);
                m_pBuffer->setSize(0);
                m_uiBytesHandedOver += uiSize;
                return true;
            }
            if (pPending->uiCount < MAX_BUFFERS_PER_WRITE && m_task.mayJoinQueuedWrite()) {
                pPending->apBuffer[pPending->uiCount++] = m_pBuffer;
                m_pBuffer = nullptr;
                m_uiBytesHandedOver += uiSize;
                return true;
            }
        }
    }
    Buffer* pBuffer = m_pBuffer;
    m_pBuffer = nullptr;
    Write_MO* const pWrite = new Write_MO(*this, m_task, pBuffer, m_pHandOver);
    {
        // Before queuing: the writer may take it at once.
        NonBlockingOutFileTask::HandOver::Guard guard(*m_pHandOver);
        m_pHandOver->pPending = pWrite->buffers();
    }
    m_bLastQueuedWrite = Task::enqueue(m_task.getActivationQueue(), pWrite, "FileSMProxy::write");
    if (!m_bLastQueuedWrite) return false;
    m_uiBytesHandedOver += uiSize;
    return true;
}

bool NonBlockingOutFileTask::FileSMProxy::flush() {
    if (m_bOpen && writerFailed()) {
        if (m_pBuffer) {
            m_task.freeBuffer(m_pBuffer);
            m_pBuffer = nullptr;
        }
        return false;
    }
    return flushBuffer();
}

bool NonBlockingOutFileTask::FileSMProxy::queueOpen(const char* in_szPath, int in_iMode, bool in_bWait) {
    // Bytes flushed from now on belong to the new file.
    m_bLastQueuedWrite = false;
    m_bBinary = (in_iMode & tofstream::OPEN_BINARY) != 0;
    m_pStatus = FileStatusPtr(new FileStatus);
    ACE_Auto_Event done;
    const std::string strPath(in_szPath ? in_szPath : "");
    ACE_Method_Request* pOpen =
        in_bWait ? static_cast<ACE_Method_Request*>(new SyncOpen_MO(*this, strPath, in_iMode, m_pStatus, done))
                 : new Open_MO(*this, strPath, in_iMode, m_pStatus, nullptr);
    const bool bQueued = Task::enqueue(m_task.getActivationQueue(), pOpen,
                                       in_bWait ? "FileSMProxy::open" : "FileSMProxy::openAsync");
    // The method object signals when it ran and when it was dropped.
    if (in_bWait) done.wait();
    if (!bQueued) return false;
    if (in_bWait) return m_pStatus->bOpened.load() && !m_pStatus->bFailed.load();
    return true;
}

bool NonBlockingOutFileTask::FileSMProxy::open(const char* in_szPath, int in_iMode) {
    m_bOpen = queueOpen(in_szPath, in_iMode, true);
    return m_bOpen;
}

bool NonBlockingOutFileTask::FileSMProxy::openAsync(const char* in_szPath, int in_iMode) {
    if (m_bOpen) {
        Assertion(false, "m_bOpen == false", *fileScopeLogger(), __FILE__, __LINE__);
        return false;
    }
    m_bOpen = queueOpen(in_szPath, in_iMode, false);
    return m_bOpen;
}

bool NonBlockingOutFileTask::FileSMProxy::good() const { return m_bOpen && !writerFailed(); }

void NonBlockingOutFileTask::FileSMProxy::queueClose(bool in_bWait) {
    if (!m_bOpen) return;
    flushBuffer();
    m_bLastQueuedWrite = false;
    ACE_Auto_Event done;
    // Two statements, not one conditional expression: GCC (-O1 and
    // ThreadSanitizer) took the size handed to the class's operator delete
    // of the unused branch for uninitialized.
    ACE_Method_Request* pClose = nullptr;
    if (in_bWait) pClose = new SyncClose_MO(*this, done);
    else pClose = new Close_MO(*this, nullptr);
    Task::enqueue(m_task.getActivationQueue(), pClose, "FileSMProxy::close");
    if (in_bWait) done.wait();
    m_bOpen = false;
}

void NonBlockingOutFileTask::FileSMProxy::close() { queueClose(true); }

void NonBlockingOutFileTask::FileSMProxy::closeAsync() { queueClose(false); }

tofstream::File::pos_type NonBlockingOutFileTask::FileSMProxy::tellp() {
    return static_cast<pos_type>(m_uiBytesHandedOver);
}

void NonBlockingOutFileTask::FileSMProxy::clear(int) {}

// ---------------------------------------------------------------------------
// NonBlockingOutFileTask

NonBlockingOutFileTask::NonBlockingOutFileTask(const char* in_szTaskName)
    : m_bufferPool(), m_batchWindowUs(10000), m_uiWriteRequests(0) {
    setTaskName(in_szTaskName);
    setPriority(Priority(Priority::BELOW_NORMAL));
    // The writer's queue fills whenever the disk is slower than the loggers
    // for a moment: that is no warning.
    getMessageQueue().setBlockedLogLevel(DEBUG_LOG_LEVEL);
}

NonBlockingOutFileTask::~NonBlockingOutFileTask() {}

tofstream::File* NonBlockingOutFileTask::newFile() { return new FileSMProxy(*this); }

void NonBlockingOutFileTask::onSvcEntry() { setTaskState(RUNNING_STATE); }

void NonBlockingOutFileTask::handleMOCallStop() {
    // Every file still open is closed before the stop goes on; the entries
    // stay for their file objects to release.
    for (unsigned long id = 0;; ++id) {
        FileProxyBase::ObjPtr pFile = m_files.getObject(id);
        if (pFile.isNull()) {
            if (id >= m_files.size()) break;
            continue;
        }
        pFile->close();
    }
    m_vDirty.clear();
    StaticReactorTaskImpl::handleMOCallStop();
}

void NonBlockingOutFileTask::markDirty(unsigned long in_id) {
    if (std::find(m_vDirty.begin(), m_vDirty.end(), in_id) == m_vDirty.end()) m_vDirty.push_back(in_id);
}

void NonBlockingOutFileTask::waitForBatch(HandOver& io_handOver) {
    const long long llWindow = m_batchWindowUs.load();
    if (llWindow <= 0 || !getMessageQueue().is_empty()) return;
    {
        HandOver::Guard guard(io_handOver);
        if (io_handOver.pPending && io_handOver.pPending->uiCount >= MAX_BUFFERS_PER_WRITE / 2) return;
    }
    // Until the window ends or another request arrives (a close waits for
    // this one): the flushes meanwhile join this request without a wake-up.
    MonotonicDeadline::Value deadline = MonotonicDeadline::after(
        ACE_Time_Value(static_cast<time_t>(llWindow / 1000000), static_cast<suseconds_t>(llWindow % 1000000)));
    ACE_Message_Block* pFirst = nullptr;
    const int iErrno = errno;
    getMessageQueue().peek_dequeue_head(pFirst, &deadline);
    errno = iErrno;
}

bool NonBlockingOutFileTask::mayJoinQueuedWrite() { return getActivationQueue().method_count() <= 1; }

void NonBlockingOutFileTask::postMOCallProcessing(MOCallStatus) {
    // Bytes reach the system once the writer has caught up: a log line is
    // on disk shortly after it was written, while a busy writer still
    // passes whole stream buffers.
    if (m_vDirty.empty() || !getMessageQueue().is_empty()) return;
    for (unsigned long id : m_vDirty) {
        FileProxyBase::ObjPtr pFile = m_files.getObject(id);
        if (!pFile.isNull()) pFile->flush();
    }
    m_vDirty.clear();
}

NonBlockingOutFileTask::Buffer* NonBlockingOutFileTask::allocateBuffer() {
    void* pBlock = m_bufferPool.allocate(sizeof(Buffer), s_szBufferAccount);
    if (!pBlock) return nullptr;
    return new (pBlock) Buffer;
}

void NonBlockingOutFileTask::freeBuffer(Buffer* in_pBuffer) {
    if (!in_pBuffer) return;
    in_pBuffer->~Buffer();
    m_bufferPool.deallocate(in_pBuffer, sizeof(Buffer), s_szBufferAccount);
}

// ---------------------------------------------------------------------------
// NonBlockingOutFileTaskSingleton

NonBlockingOutFileTaskSingleton::StartStopProxy::StartStopProxy(NonBlockingOutFileTaskSingleton& in_task)
    : FileSMProxy(in_task), m_pAutoStart(new SharedTaskProxyImpl::AutoStartProxyHelper(in_task)) {}

NonBlockingOutFileTaskSingleton::StartStopProxy::~StartStopProxy() {
    // Closed and released while the writer still runs for this object.
    destroy();
    delete m_pAutoStart;
}

NonBlockingOutFileTaskSingleton::NonBlockingOutFileTaskSingleton() : NonBlockingOutFileTask(s_szSingletonName) {}

NonBlockingOutFileTaskSingleton::~NonBlockingOutFileTaskSingleton() {}

const char* NonBlockingOutFileTaskSingleton::sGetSingletonName() { return s_szSingletonName; }

NonBlockingOutFileTaskSingleton* NonBlockingOutFileTaskSingleton::getInstance() {
    return OnDemandSingleton<NonBlockingOutFileTaskSingleton>::getInstance(s_szSingletonName);
}

tofstream::File* NonBlockingOutFileTaskSingleton::newFile() { return new StartStopProxy(*this); }

tofstream::File* NonBlockingOutFileTaskSingleton::sNewLog4cplusFile() { return getInstance()->newFile(); }

void NonBlockingOutFileTaskSingleton::log4cplusEnableNonBlockingFileAppenders() {
    FileAppender::registerFactory();
    FileAppender::setFStreamFileFactory(&sNewLog4cplusFile);
}

void NonBlockingOutFileTaskSingleton::log4cplusDisableNonBlockingFileAppenders(const ACE_Time_Value& in_maxWait) {
    FileAppender::setFStreamFileFactory(nullptr);
    log4cplus::LoggerList loggers = log4cplus::Logger::getCurrentLoggers();
    loggers.push_back(log4cplus::Logger::getRoot());
    for (log4cplus::Logger& logger : loggers) {
        log4cplus::SharedAppenderPtrList appenders = logger.getAllAppenders();
        for (log4cplus::SharedAppenderPtr& pAppender : appenders) {
            FileAppender* pFileAppender = dynamic_cast<FileAppender*>(pAppender.get());
            if (!pFileAppender || !pFileAppender->isAsyncClose()) continue;
            logger.removeAppender(pAppender);
            pFileAppender->close(true);
        }
    }
    if (!OnDemandSingleton<NonBlockingOutFileTaskSingleton>::isInitialized(s_szSingletonName)) return;
    NonBlockingOutFileTaskSingleton* pWriter = getInstance();
    // Other file objects (capture files) may keep the writer running: they
    // are their owners' business, and shutting down does not wait for them
    // beyond the given time.
    const MonotonicDeadline::Value deadline = MonotonicDeadline::after(in_maxWait);
    while (pWriter->getNumStartedProxy() != 0 && deadline.now() < deadline) ACE_OS::sleep(ACE_Time_Value(0, 10000));
    const unsigned long uiLeft = pWriter->getNumStartedProxy();
    if (uiLeft != 0) {
        TELVARO_LOG_WARN(*fileScopeLogger(), "NonBlockingOutFileTaskSingleton: " << uiLeft
                                                                                   << " file(s) still open, not waiting "
                                                                                      "for the writer to stop");
        return;
    }
    pWriter->NonBlockingOutFileTask::waitUntilDone();
}

} // namespace Telvaro
