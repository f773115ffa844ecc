// The asynchronous file writer: file objects (tofstream::File) that collect
// bytes in 32760-byte buffers on the caller's thread and hand every full (or
// flushed) buffer to one writer task, which alone opens, writes and closes
// the files, in the order the requests were queued.
//
//   tofstream::File* pFile = NonBlockingOutFileTaskSingleton::getInstance()->newFile();
//   if (!pFile->open("/var/log/x.pcap", tofstream::OPEN_OUT | tofstream::OPEN_BINARY)) ...;  // not opened
//   pFile->write(data, n);   // false once the writer has failed on this file
//   pFile->flush();          // hand the partly filled buffer over
//   delete pFile;            // closes, waiting for the writer
//
// A flush while the previous flush's bytes still wait in the writer's queue
// appends to them: one request (and one wake-up of the writer) carries all
// the flushes made while the writer was busy, in the order they were made,
// in up to MAX_BUFFERS_PER_WRITE buffers while it is the only request
// waiting (one buffer per request once the queue backs up, so that the
// queue's bound on requests keeps bounding the memory held).
// The writer gives every request that finds it idle a batch window (10 ms
// unless set) before it takes the request's bytes, so that small records
// flushed one by one (capture frames, log lines) go over in batches: the
// writer wakes about once per window, not once per record, and the bytes
// reach the system at most a window later.
//
// Failures are told to the caller: open() returns false when the writer
// could not open the file, and once the writer failed to open or to write a
// file (disk full, unwritable folder), write() and flush() on its file
// object return false; good() turns false too.
//
// Every file object from the singleton keeps the writer task started; the
// task stops when the last one is destroyed.  The log file appenders
// (FileAppender) use the writer once log4cplusEnableNonBlockingFileAppenders
// has installed it as their file factory.
#ifndef TELVARO_NONBLOCKINGOUTFILETASK_H
#define TELVARO_NONBLOCKINGOUTFILETASK_H

#include <telvaro/CountedObjPtr.h>
#include <telvaro/FixedSizeMemAllocator.h>
#include <telvaro/IDGenerator.h>
#include <telvaro/LoggingIdLogger.h>
#include <telvaro/ObjectWithLogger.h>
#include <telvaro/ReferenceCount.h>
#include <telvaro/SharedTaskProxyImpl.h>
#include <telvaro/StaticReactorTaskImpl.h>
#include <telvaro/TaskObjectContainer.h>
#include <telvaro/TaskObjectProxy.h>
#include <telvaro/TofstreamFile.h>

#include <ace/Thread_Mutex.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>
#include <thread>

// One buffer: the fill count, then the data (8 + 32760 = 32768 bytes).
template <unsigned long CAPACITY>
class BufferT {
public:
    BufferT() : m_uiSize(0) {}
    std::uint64_t size() const { return m_uiSize; }
    static constexpr std::uint64_t capacity() { return CAPACITY; }
    char* data() { return m_acData; }
    const char* data() const { return m_acData; }
    void setSize(std::uint64_t in_uiSize) { m_uiSize = in_uiSize; }

private:
    std::uint64_t m_uiSize;
    char m_acData[CAPACITY];
};

namespace Telvaro {

class NonBlockingOutFileTask : public StaticReactorTaskImpl {
public:
    enum : unsigned long { BUFFER_CAPACITY = 32760 };
    typedef BufferT<BUFFER_CAPACITY> Buffer;

    // What the caller's side learns of the writer's side of one file.
    struct FileStatus {
        TELVARO_CLASS_MEM_ALLOCATOR("NonBlockingOutFileTask::FileStatus")
        std::atomic<bool> bFailed{false};
        std::atomic<bool> bOpened{false};
    };
    typedef CountedObjPtr<FileStatus, TSReferenceCount> FileStatusPtr;

    // A write request carries up to this many buffers.
    enum : unsigned { MAX_BUFFERS_PER_WRITE = 8 };

    // The buffers of a file object's last queued write while the writer has
    // not taken them yet: later flushes append their bytes to the last one,
    // and a buffer they do not fit joins the request (up to
    // MAX_BUFFERS_PER_WRITE, and only while no other request waits in the
    // queue) instead of queuing (and waking the writer) once per flush or
    // per buffer.  The request owns its buffers; the hand-over only points
    // at them until the writer takes them under the lock.  The lock is held
    // for a pointer test or a copy of one flush's bytes, never across a
    // system call: a spin lock.
    struct HandOver {
        TELVARO_CLASS_MEM_ALLOCATOR("NonBlockingOutFileTask::HandOver")
        class Guard {
        public:
            explicit Guard(HandOver& in_handOver) : m_locked(in_handOver.locked) {
                while (m_locked.exchange(true, std::memory_order_acquire)) {
                    while (m_locked.load(std::memory_order_relaxed)) std::this_thread::yield();
                }
            }
            ~Guard() { m_locked.store(false, std::memory_order_release); }
            Guard(const Guard&) = delete;
            Guard& operator=(const Guard&) = delete;

        private:
            std::atomic<bool>& m_locked;
        };
        // One write request's buffers, in order; the first is never null.
        struct Buffers {
            Buffer* apBuffer[MAX_BUFFERS_PER_WRITE];
            unsigned uiCount;
        };
        std::atomic<bool> locked{false};
        Buffers* pPending = nullptr;
    };
    typedef CountedObjPtr<HandOver, TSReferenceCount> HandOverPtr;

    // The writer side of one file; touched by the writer thread only.
    class FileSM : public ObjectWithLogger<LoggingIdLogger>, public tofstream::File, public virtual Object {
    public:
        TELVARO_CLASS_MEM_ALLOCATOR("NonBlockingOutFileTask::FileSM")
        explicit FileSM(const FileStatusPtr& in_pStatus);
        ~FileSM() override;

        bool write(const char* in_pData, unsigned long in_uiLength) override;
        bool open(const char* in_szPath, int in_iMode) override;
        bool good() const override;
        void close() override;
        bool flush() override;
        pos_type tellp() override;
        void clear(int in_iState) override;
        // Writes the buffer's bytes; the caller keeps the buffer.
        virtual bool write(const Buffer& in_buffer);

        bool isOpen() const { return m_bOpen; }
        const std::string& getFileName() const { return m_strFileName; }

    private:
        void reportFailure(const char* in_szText);

        std::string m_strFileName;
        std::ofstream m_stream;
        bool m_bLogErrors;
        bool m_bOpen;
        // The stream holds bytes not yet passed to the system.
        bool m_bDirty;
        FileStatusPtr m_pStatus;
    };

    // The caller side of one file.
    class FileSMProxy : public tofstream::File, public TaskObjectProxy<FileSM> {
    public:
        TELVARO_CLASS_MEM_ALLOCATOR("NonBlockingOutFileTask::FileSMProxy")
        explicit FileSMProxy(NonBlockingOutFileTask& in_task);
        ~FileSMProxy() override;

        bool write(const char* in_pData, unsigned long in_uiLength) override;
        // Waits until the writer has opened the file; false when it could
        // not (the object stays closed) or the request could not be queued.
        bool open(const char* in_szPath, int in_iMode) override;
        // Open while the request is queued and the writer has not failed.
        bool good() const override;
        // Hands over the buffer, closes and waits for the writer.
        void close() override;
        bool flush() override;
        // The bytes handed over so far (the current buffer not included).
        pos_type tellp() override;
        void clear(int in_iState) override;
        // Queues the open; false when it could not be queued.  Whether the
        // writer opened the file shows later in good() and write().
        bool openAsync(const char* in_szPath, int in_iMode) override;
        void closeAsync() override;

        bool isOpen() const { return m_bOpen; }
        bool writerFailed() const { return !m_pStatus.isNull() && m_pStatus->bFailed.load(); }

    protected:
        // Gives the id back and frees the buffer; the file must be closed.
        void destroy();
        bool flushBuffer();
        bool queueOpen(const char* in_szPath, int in_iMode, bool in_bWait);
        void queueClose(bool in_bWait);

        NonBlockingOutFileTask& m_task;
        bool m_bOpen;
        std::uint64_t m_uiBytesHandedOver;
        Buffer* m_pBuffer;
        bool m_bBinary;
        FileStatusPtr m_pStatus;
        bool m_bDestroyed;
        HandOverPtr m_pHandOver;
        // The last request this object queued is a write: a flush may
        // append to its buffer while the writer has not taken it.
        bool m_bLastQueuedWrite;
    };

    explicit NonBlockingOutFileTask(const char* in_szTaskName);
    ~NonBlockingOutFileTask() override;

    // A plain file object; the task must have been started by its owner.
    tofstream::File* newFile();

    void onSvcEntry() override;
    // Closes every open file, then the standard stop.
    void handleMOCallStop() override;
    // Passes buffered bytes on to the system once the queue is empty.
    void postMOCallProcessing(MOCallStatus in_status) override;

    Buffer* allocateBuffer();
    void freeBuffer(Buffer* in_pBuffer);
    TaskObjectVector<FileSM>& getFiles() { return m_files; }
    IDGenerator& getIDGenerator() { return m_idGenerator; }
    // Writer thread: a file has bytes waiting in its stream.
    void markDirty(unsigned long in_id);

    // How long the writer lets a request that found it idle gather more
    // bytes (0: none).
    void setBatchWindow(std::chrono::microseconds in_window) { m_batchWindowUs = in_window.count(); }
    std::chrono::microseconds getBatchWindow() const { return std::chrono::microseconds(m_batchWindowUs.load()); }
    // Writer thread: waits the batch window when no other request waits
    // and in_pHandOver's request holds less than half its buffers.
    void waitForBatch(HandOver& io_handOver);
    // Write requests the writer has run (each one wake-up at most).
    unsigned long getWriteRequestsRun() const { return m_uiWriteRequests.load(); }
    void countWriteRequest() { ++m_uiWriteRequests; }
    // A queued write may take more buffers: no other request waits behind
    // it, so the queue's bound on requests still bounds the buffers.
    bool mayJoinQueuedWrite();

private:
    TSStackIDGenerator m_idGenerator;
    TaskObjectVector<FileSM> m_files;
    FixedSizeMemAllocator<ACE_Thread_Mutex> m_bufferPool;
    std::vector<unsigned long> m_vDirty;
    std::atomic<long long> m_batchWindowUs;
    std::atomic<unsigned long> m_uiWriteRequests;
};

class NonBlockingOutFileTaskSingleton : public NonBlockingOutFileTask, public SharedTaskProxyImpl {
public:
    // A file object that keeps the writer task started while it exists.
    class StartStopProxy : public FileSMProxy {
    public:
        TELVARO_CLASS_MEM_ALLOCATOR("NonBlockingOutFileTaskSingleton::StartStopProxy")
        explicit StartStopProxy(NonBlockingOutFileTaskSingleton& in_task);
        ~StartStopProxy() override;

    private:
        SharedTaskProxyImpl::AutoStartProxyHelper* m_pAutoStart;
    };

    static NonBlockingOutFileTaskSingleton* getInstance();
    static const char* sGetSingletonName();  // "NonBlockingOutFileTaskSingleton"

    // A new started file object, owned by the caller.
    tofstream::File* newFile();

    // FileAppender's factory: getInstance()->newFile().
    static tofstream::File* sNewLog4cplusFile();
    static void log4cplusEnableNonBlockingFileAppenders();
    // Resets the factory, closes (waiting) and removes every appender that
    // writes through the writer, then waits for the writer to stop, but at
    // most in_maxWait while other file objects (capture files) keep it
    // running: those are logged at WARN and left to their owners.
    static void log4cplusDisableNonBlockingFileAppenders(const ACE_Time_Value& in_maxWait = ACE_Time_Value(5));

    ~NonBlockingOutFileTaskSingleton() override;

private:
    friend class OnDemandSingleton<NonBlockingOutFileTaskSingleton>;
    NonBlockingOutFileTaskSingleton();
};

} // namespace Telvaro

#endif
