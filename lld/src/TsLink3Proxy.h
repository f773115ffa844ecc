// The link-layer proxy between the ISDN stack kit and the line drivers: it
// fills the kit's three driver tables (access, NI, HDLC), finds the HDLC
// driver object of a channel, hands driver messages to layer 2 and owns the
// stack buffer manager.  One per process.
#ifndef LLD_TSLINK3PROXY_H
#define LLD_TSLINK3PROXY_H

#include <telvaro/CountedObjPtr.h>
#include <telvaro/FixedSizeMemAllocator.h>
#include <telvaro/Handle.h>
#include <telvaro/IDGenerator.h>
#include <telvaro/Logger.h>
#include <telvaro/ObjectAllocatorBase.h>
#include <telvaro/ObjectWithLogger.h>
#include <telvaro/ReferenceCount.h>
#include <telvaro/TaskObjectContainer.h>

#include <ace/Null_Mutex.h>
#include <ace/Thread_Mutex.h>

#include <isdnkit/zkit.h>

#include <ace/Recursive_Thread_Mutex.h>

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace Telvaro {

class LldHdlc;
class LldNi;
class LldLoader;

// The one lock under which code runs inside the stack kit (the stack
// port's layer threads, requests and tick take it; the NI drivers take it
// around the management entity's service, which they enter from a board
// thread).
ACE_Recursive_Thread_Mutex& getStackKitMutex();

// ---------------------------------------------------------------------------
// Stack buffers
// ---------------------------------------------------------------------------
class TsLinkBuffer {
public:
    TsLinkBuffer() : m_usReferenceId(0), m_szAllocFile(nullptr), m_ulAllocLine(0), m_pucBuffer(nullptr) {}
    virtual ~TsLinkBuffer() {}
    // True while the buffer is intact (guard words and data pointer).
    virtual bool check() = 0;
    virtual std::size_t getSize() const = 0;

    unsigned short m_usReferenceId;
    const char* m_szAllocFile;
    unsigned long m_ulAllocLine;
    unsigned char* m_pucBuffer;
};

template <std::size_t N>
class TsLinkSizedBuffer : public TsLinkBuffer {
public:
    static const unsigned long long s_uiMAGIC_TOKEN = 0xA5C7;
    TsLinkSizedBuffer() : m_beforeBufferMagic(s_uiMAGIC_TOKEN), m_afterBufferMagic(s_uiMAGIC_TOKEN) {
        m_pucBuffer = m_aucBuffer;
    }
    ~TsLinkSizedBuffer() override;
    // Buffers are built in blocks of the manager's pools (placement new)
    // and go back to the pool their block came from.
    static void* operator new(std::size_t, void* in_pPlace) noexcept { return in_pPlace; }
    static void operator delete(void*, void*) noexcept {}
    static void operator delete(void* in_p, std::size_t in_uiSize) {
        ObjectAllocatorBase::deallocateObjectStore(in_p, static_cast<unsigned long>(in_uiSize), "TsLinkSizedBuffer");
    }
    bool check() override;
    std::size_t getSize() const override { return N; }
    static std::size_t getBufferSize() { return N; }

    unsigned long long m_beforeBufferMagic;
    unsigned char m_aucBuffer[N];
    unsigned long long m_afterBufferMagic;
};

typedef TsLinkSizedBuffer<270> LargeBuffer;
typedef TsLinkSizedBuffer<65536> VeryLargeBuffer;

class TsLinkBufferManager : public ObjectWithLoggerImpl {
public:
    TsLinkBufferManager();
    ~TsLinkBufferManager();
    TsLinkBufferManager(const TsLinkBufferManager&) = delete;
    TsLinkBufferManager& operator=(const TsLinkBufferManager&) = delete;

    // A buffer of at least in_usMinSize octets under a fresh reference id;
    // null when all 65535 ids are in use.  Valid until freed.
    TsLinkBuffer* getBuffer(unsigned short in_usMinSize, const char* in_szFile, unsigned long in_ulLine);
    // False (with an assertion failure) when the id names no buffer.
    bool freeBuffer(unsigned short in_usReferenceId);
    bool checkBuffer(unsigned short in_usReferenceId);
    // Buffers in use now (for tests and statistics).
    std::size_t getBuffersInUse() const;
    // When no buffer is lent: gives the table's and the pools' memory back
    // (a later getBuffer makes them again) and returns true.  Run at process
    // exit, so that memory still held then is a real leak.
    bool releaseIdleMemory();
    // The report of a leak, for process exit when releaseIdleMemory found
    // buffers still lent: each is named with its requester and each pool
    // reports the blocks that did not come back, as the manager and the
    // pools do when they go; everything stays as it is (whoever holds an id
    // may still write to its buffer).
    void reportLentBuffers() const;
    // Whether the pools exist (made at the first buffer).
    bool hasPools() const;

    // Everything the manager keeps, under its one lock.  The pools and the
    // id generator have no lock of their own.
    struct MutexedParms {
        typedef FixedSizeMemAllocator<ACE_Null_Mutex> Pool;
        typedef ObjectAllocatorNonStaticImpl<Pool> Store;

        MutexedParms();
        ~MutexedParms();
        MutexedParms(const MutexedParms&) = delete;
        MutexedParms& operator=(const MutexedParms&) = delete;
        // Names every buffer still lent (WARN on m_logger); their number.
        std::size_t reportLent() const;

        // The buffers' memory: each buffer goes back to the store (and pool)
        // it came from.
        struct Pools {
            Pool largePool;
            Pool veryLargePool;
            Store largeStore{largePool};
            Store veryLargeStore{veryLargePool};
        };

        StackIDGenerator m_idGenerator;
        TaskObjectVector<TsLinkBuffer>* m_pBuffers;  // owned; by reference id, null: free
        std::unique_ptr<Pools> m_pPools;             // made at the first buffer
        mutable ACE_Thread_Mutex m_mutex;
        std::size_t m_szInUse;
        Logger m_logger;  // the manager's ("buffer")
    };

private:
    enum { MAX_BUFFERS = 0xFFFF };  // ids 0..65534; 0xFFFF never names a buffer
    // The buffer of an id; null when the id names none.
    TsLinkBuffer* find(unsigned short in_usReferenceId);

    MutexedParms m_parms;
};

// ---------------------------------------------------------------------------
// Proxy
// ---------------------------------------------------------------------------
class TsLink3Proxy {
public:
    static TsLink3Proxy* getInstance();
    virtual ~TsLink3Proxy();

    bool fillLldAccess(unsigned int in_uiTypeId, lld_init_fn in_InitCB, lld_chan_fn in_LoadCB,
                       lld_chan_fn in_UnloadCB, LldLoader* in_pLoader) const;
    bool fillLldNi(unsigned char in_ucInterface, unsigned int in_uiTypeId, lld_ni_setup_fn in_SetupCB,
                   lld_me_cmd_fn in_FromMeCmd, const Handle<LldNi, TSReferenceCount>& in_pLldNi) const;
    bool fillLldHdlc(unsigned char in_ucInterface, unsigned char in_ucChannel, unsigned int in_uiTypeId,
                     lld_chan_fn in_SetupCB, lld_chan_fn in_TeardownCB, lld_me_cmd_fn in_FromMeCmd,
                     lld_l2_cmd_fn in_FromL2Cmd, lld_getbuf_fn in_GetBufCB,
                     const Handle<LldHdlc, TSReferenceCount>& in_pLldHdlc) const;
    LldHdlc* getLldHdlcFromChanType(unsigned short in_usChannelId) const;
    bool sendHdlcL2Msg(unsigned char in_ucInterface, unsigned char in_ucChannel, lld_l2_msg& in_msg) const;
    bool getBuf(unsigned char in_ucInterface, unsigned char in_ucChannel, unsigned short in_usLength,
                unsigned char** out_ppData, unsigned short* out_pRefnum);
    bool freeBuf(unsigned short in_usReferenceId);
    unsigned char getInterfaceType(unsigned int in_uiInterface) const;

    TsLinkBufferManager& getBufferManager() { return m_bufferManager; }

private:
    TsLink3Proxy();
    TsLinkBufferManager m_bufferManager;
};

} // namespace Telvaro

#endif
