// The link-layer proxy between the ISDN stack kit and the line drivers: it
// fills the kit's three driver tables (access, NI, HDLC), finds the HDLC
// driver object of a channel, hands driver messages to layer 2 and owns the
// stack buffer manager.  One per process.
#ifndef LLD_TSLINK3PROXY_H
#define LLD_TSLINK3PROXY_H

#include <telvaro/Handle.h>
#include <telvaro/Logger.h>
#include <telvaro/ObjectWithLogger.h>

#include <isdnkit/zkit.h>

#include <ace/Recursive_Thread_Mutex.h>

#include <cstddef>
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

private:
    enum { MAX_BUFFERS = 0xFFFF };  // ids 0..65534; 0xFFFF never names a buffer
    void* takeBlock(std::vector<void*>& io_freeList, std::size_t in_szSize);
    void releaseBuffer(TsLinkBuffer* in_pBuffer);

    mutable std::mutex m_mutex;
    std::vector<unsigned short> m_vecFreeIds;  // last freed first
    unsigned long m_ulNextId;
    std::vector<TsLinkBuffer*> m_vecTable;     // by reference id; null: free
    std::size_t m_szInUse;
    std::vector<void*> m_vecLargeFree;
    std::vector<void*> m_vecVeryLargeFree;
    std::size_t m_szLargeBlocks;
    std::size_t m_szVeryLargeBlocks;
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
