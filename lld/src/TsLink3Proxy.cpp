// The link-layer proxy, the kit's driver tables and the stack buffers.
#include "TsLink3Proxy.h"

#include "LldHdlc.h"
#include "LldNi.h"

#include <telvaro/Assertion.h>
#include <telvaro/AceCleanup.h>
#include <telvaro/MemAllocator.h>

#include <ace/Guard_T.h>

#include <cstdio>
#include <new>
#include <sstream>

// Defines fileScopeLogger(), to which the buffer check and the driver-table methods below write
// their errors.
TELVARO_FILE_SCOPE_LOGGER("voxmantle.pstn.zuredidu.TsLink3Proxy")

namespace Telvaro {

namespace {

// The account name given to the stores at each allocation. The buffer's operator delete in the
// header passes the same name when the block goes back.
const char* const BUFFER_ACCOUNT = "TsLinkSizedBuffer";

} // namespace

ACE_Recursive_Thread_Mutex& getStackKitMutex() {
    // Allocated with new and never deleted, so the mutex outlives static destruction. It is
    // recursive, so a thread holding it may take it again.
    static ACE_Recursive_Thread_Mutex* s_pMutex = new ACE_Recursive_Thread_Mutex("mut_PREEMPT");
    return *s_pMutex;
}

// ---------------------------------------------------------------------------
// Buffers
// ---------------------------------------------------------------------------
template <std::size_t N>
TsLinkSizedBuffer<N>::~TsLinkSizedBuffer() {
    TELVARO_ASSERT(check());
}

template <std::size_t N>
bool TsLinkSizedBuffer<N>::check() {
    // A buffer is intact when m_pucBuffer still points at the embedded array and both guard words
    // around the array still hold the token. A write running past either end of the array can
    // change a guard word.
    if (m_pucBuffer == m_aucBuffer && m_beforeBufferMagic == s_uiMAGIC_TOKEN && m_afterBufferMagic == s_uiMAGIC_TOKEN) {
        return true;
    }
    std::string strDump;
    // Each octet is dumped as two hex digits and a space, hence N * 3 characters. For the
    // 65536-octet buffer that is a 196608-character dump. szHex holds those three characters and
    // the terminator.
    strDump.reserve(N * 3);
    char szHex[4];
    for (std::size_t i = 0; i < N; ++i) {
        std::snprintf(szHex, sizeof(szHex), "%02x ", m_aucBuffer[i]);
        strDump += szHex;
    }
    TELVARO_LOG_ERROR(*fileScopeLogger(),
                      "Corrupted buffer found! Allocated in file: " << (m_szAllocFile ? m_szAllocFile : "?")
                          << ", line: " << m_ulAllocLine << "\n"
                          << std::hex << " m_pucBuffer :0x" << reinterpret_cast<std::uintptr_t>(m_pucBuffer)
                          << " (expected: 0x" << reinterpret_cast<std::uintptr_t>(m_aucBuffer)
                          << " before magic: 0x" << m_beforeBufferMagic << " after magic:  0x"
                          << m_afterBufferMagic << "\n"
                          << "contains: " << strDump);
    TELVARO_ASSERT(m_pucBuffer == m_aucBuffer);
    TELVARO_ASSERT(m_beforeBufferMagic == s_uiMAGIC_TOKEN);
    TELVARO_ASSERT(m_afterBufferMagic == s_uiMAGIC_TOKEN);
    // The function still returns false after the assertions, so a caller such as getBuf can act on
    // a failed check.
    return false;
}

// The destructor and check are defined only in this file, so the two sizes that the header names
// LargeBuffer and VeryLargeBuffer are instantiated here.
template class TsLinkSizedBuffer<270>;
template class TsLinkSizedBuffer<65536>;

// The table starts empty, and the pools are left unmade until getBuffer makes them.
TsLinkBufferManager::MutexedParms::MutexedParms()
    : m_idGenerator(true), m_pBuffers(new TaskObjectVector<TsLinkBuffer>()), m_pPools(), m_mutex(), m_szInUse(0),
      m_logger("voxmantle.pstn.zuredidu.TsLink3Proxy.buffer") {}

// reportLent both logs and counts, so the table is deleted only when the count is zero.
TsLinkBufferManager::MutexedParms::~MutexedParms() {
    // Buffers still in use are left allocated, table and all: whoever holds
    // their id may still write to them (the pools keep the blocks that did
    // not come back, and report them).
    if (reportLent() == 0) delete m_pBuffers;
}

std::size_t TsLinkBufferManager::MutexedParms::reportLent() const {
    std::size_t szReported = 0;
    // Each slot that is not null holds a buffer handed out by getBuffer and not yet freed.
    for (std::size_t sz = 0; sz < m_pBuffers->size(); ++sz) {
        const TaskObjectVector<TsLinkBuffer>::ObjPtr pBuffer = m_pBuffers->getObject(sz);
        if (pBuffer.isNull()) continue;
        ++szReported;
        TELVARO_LOG_WARN(m_logger, "TsLinkBuffer not release correctly"
                                       << ". Was allocated at " << (pBuffer->m_szAllocFile ? pBuffer->m_szAllocFile : "?")
                                       << ":" << pBuffer->m_ulAllocLine);
    }
    return szReported;
}

TsLinkBufferManager::TsLinkBufferManager() : ObjectWithLoggerImpl(Logger("voxmantle.pstn.zuredidu.TsLink3Proxy.buffer")) {}

TsLinkBufferManager::~TsLinkBufferManager() {}

// Called by checkBuffer with m_parms.m_mutex held.
TsLinkBuffer* TsLinkBufferManager::find(unsigned short in_usReferenceId) {
    return m_parms.m_pBuffers->getObject(in_usReferenceId).get();
}

namespace {

// Run by the ACE object manager at process exit, before the allocators it
// deletes then (it was registered after them): the buffer memory goes back
// when no buffer is lent any more, so that a leak reported at exit is one;
// buffers still lent then are such a leak, and are reported.
class BufferMemoryAtExit : public AceCleanupNoT {
public:
    ~BufferMemoryAtExit() override {
        TsLinkBufferManager& manager = TsLink3Proxy::getInstance()->getBufferManager();
        // Memory goes back only when nothing is lent. Otherwise the lent buffers and the pools'
        // missing blocks are reported, and all memory stays as it is.
        if (!manager.releaseIdleMemory()) manager.reportLentBuffers();
    }
};

} // namespace

bool TsLinkBufferManager::releaseIdleMemory() {
    ACE_Guard<ACE_Thread_Mutex> guard(m_parms.m_mutex);
    // With m_szInUse at zero the table holds no buffer, so deleting it destroys none. Resetting
    // m_pPools lets the next getBuffer make fresh pools.
    if (m_parms.m_szInUse != 0) return false;
    delete m_parms.m_pBuffers;
    m_parms.m_pBuffers = new TaskObjectVector<TsLinkBuffer>();
    m_parms.m_pPools.reset();
    return true;
}

void TsLinkBufferManager::reportLentBuffers() const {
    ACE_Guard<ACE_Thread_Mutex> guard(m_parms.m_mutex);
    m_parms.reportLent();
    if (!m_parms.m_pPools) return;
    for (const MutexedParms::Pool* pPool : {&m_parms.m_pPools->largePool, &m_parms.m_pPools->veryLargePool}) {
        // The blocks still out are those allocated minus those free. For example, 10 allocated and
        // 7 free report 3 unbalanced blocks of that pool's block size.
        const std::uint64_t uiMissing = pPool->getNumAllocated() - pPool->getNumFree();
        if (uiMissing != 0) FixedSizeMemAllocatorNoT::sReportUnbalanced(pPool->getBlockSize(), uiMissing, 0);
    }
}

bool TsLinkBufferManager::hasPools() const {
    ACE_Guard<ACE_Thread_Mutex> guard(m_parms.m_mutex);
    return m_parms.m_pPools != nullptr;
}

TsLinkBuffer* TsLinkBufferManager::getBuffer(unsigned short in_usMinSize, const char* in_szFile,
                                             unsigned long in_ulLine) {
    // Registered at the first buffer, long after the allocators.
    static BufferMemoryAtExit* const s_pAtExit = new BufferMemoryAtExit;
    (void)s_pAtExit;
    ACE_Guard<ACE_Thread_Mutex> guard(m_parms.m_mutex);
    // The pools are made at the first request, and made again after releaseIdleMemory has dropped
    // them.
    if (!m_parms.m_pPools) m_parms.m_pPools.reset(new MutexedParms::Pools);
    const unsigned long ulId = m_parms.m_idGenerator.getID();
    // Valid ids are 0 to MAX_BUFFERS - 1, all of which fit m_usReferenceId. The id is handed back
    // to the generator before failing, so it is not lost.
    if (ulId >= MAX_BUFFERS) {
        // Every id is in use: a truncated id would name a buffer already
        // handed out, so the request is refused.
        m_parms.m_idGenerator.takeBack(ulId);
        ::Telvaro::Assertion(false, "referenceId < ((unsigned short)(-1))", __FILE__, __LINE__);
        return nullptr;
    }
    TsLinkBuffer* pBuffer = nullptr;
    // Requests up to LargeBuffer's size use the large pool. Larger ones use the very-large pool,
    // whose buffer holds any unsigned short size. So a request of 270 octets gets a large buffer
    // and one of 271 gets a very large buffer.
    if (in_usMinSize <= LargeBuffer::getBufferSize()) {
        void* pPlace = m_parms.m_pPools->largeStore.getObjectStore(sizeof(LargeBuffer), BUFFER_ACCOUNT);
        // The buffer is built inside the pool block through the class's placement operator new. A
        // null block leaves pBuffer null.
        if (pPlace != nullptr) pBuffer = new (pPlace) LargeBuffer();
    } else {
        TELVARO_LOG_WARN(*fileScopeLogger(), "allocating very large buffer (size=" << in_usMinSize
                                                                                    << ").  This is not expected!");
        void* pPlace = m_parms.m_pPools->veryLargeStore.getObjectStore(sizeof(VeryLargeBuffer), BUFFER_ACCOUNT);
        if (pPlace != nullptr) pBuffer = new (pPlace) VeryLargeBuffer();
    }
    if (pBuffer == nullptr) {
        m_parms.m_idGenerator.takeBack(ulId);
        return nullptr;  // no memory
    }
    pBuffer->m_usReferenceId = static_cast<unsigned short>(ulId);
    pBuffer->m_szAllocFile = in_szFile;
    pBuffer->m_ulAllocLine = in_ulLine;
    // The table now holds the buffer under its id, which is how find and freeBuffer reach it
    // later.
    m_parms.m_pBuffers->insertObject(ulId, TaskObjectVector<TsLinkBuffer>::ObjPtr(pBuffer));
    ++m_parms.m_szInUse;
    TELVARO_LOG_DEBUG(getLogger(), "TsLinkBufferManager::getBuffer gave reference " << ulId);
    return pBuffer;
}

bool TsLinkBufferManager::freeBuffer(unsigned short in_usReferenceId) {
    ACE_Guard<ACE_Thread_Mutex> guard(m_parms.m_mutex);
    // The copy of the object pointer keeps the buffer alive past releaseObject, until the id is
    // back with the generator and the count is lowered.
    TaskObjectVector<TsLinkBuffer>::ObjPtr pBuf = m_parms.m_pBuffers->getObject(in_usReferenceId);
    if (pBuf.isNull()) {
        ::Telvaro::Assertion(false, "!pBuf.isNull()", __FILE__, __LINE__);  // never handed out, or freed already
        return false;
    }
    m_parms.m_pBuffers->releaseObject(in_usReferenceId);
    m_parms.m_idGenerator.takeBack(in_usReferenceId);
    --m_parms.m_szInUse;
    pBuf = TaskObjectVector<TsLinkBuffer>::ObjPtr();  // the last reference: back to its pool
    TELVARO_LOG_DEBUG(getLogger(), "TsLinkBufferManager::freeBuffer tookback reference " << in_usReferenceId);
    return true;
}

// Looks the buffer up under the lock and runs its guard check. An unknown id fails an assertion
// and gives false.
bool TsLinkBufferManager::checkBuffer(unsigned short in_usReferenceId) {
    ACE_Guard<ACE_Thread_Mutex> guard(m_parms.m_mutex);
    TsLinkBuffer* pBuf = find(in_usReferenceId);
    if (pBuf == nullptr) {
        ::Telvaro::Assertion(false, "!pBuf.isNull()", __FILE__, __LINE__);
        return false;
    }
    return pBuf->check();
}

std::size_t TsLinkBufferManager::getBuffersInUse() const {
    ACE_Guard<ACE_Thread_Mutex> guard(m_parms.m_mutex);
    return m_parms.m_szInUse;
}

// ---------------------------------------------------------------------------
// Proxy
// ---------------------------------------------------------------------------
TsLink3Proxy::TsLink3Proxy() {}

TsLink3Proxy::~TsLink3Proxy() {}

TsLink3Proxy* TsLink3Proxy::getInstance() {
    // Created once and kept for the life of the process: buffers still
    // lent to the kit at exit stay valid.
    static TsLink3Proxy* const s_pInstance = new TsLink3Proxy();
    return s_pInstance;
}

namespace {
// Calling getInstance during static initialisation creates the proxy, and with it the buffer
// manager, before main.
[[maybe_unused]] TsLink3Proxy* const s_pProxyAtLoad = TsLink3Proxy::getInstance();
}

// Registers a driver type in the first free slot of the kit's access table, where a slot is free
// while its type_id is 0. A null callback or loader fails an assertion and returns false before
// the table is touched.
bool TsLink3Proxy::fillLldAccess(unsigned int in_uiTypeId, lld_init_fn in_InitCB, lld_chan_fn in_LoadCB,
                                 lld_chan_fn in_UnloadCB, LldLoader* in_pLoader) const {
    // The comma operator evaluates the assertion for its report, then yields false.
    if (in_InitCB == nullptr) return TELVARO_ASSERT(in_InitCB), false;
    if (in_LoadCB == nullptr) return TELVARO_ASSERT(in_LoadCB), false;
    if (in_UnloadCB == nullptr) return TELVARO_ASSERT(in_UnloadCB), false;
    if (in_pLoader == nullptr) return TELVARO_ASSERT(in_pLoader), false;
    unsigned int i = 0;
    while (i < MAX_NUM_IFC && Lld_access_array[i].type_id != 0) ++i;
    if (i >= MAX_NUM_IFC) {
        ::Telvaro::Assertion(false, "getFreeLldAccess(&i)", __FILE__, __LINE__);
        return false;
    }
    lld_access_entry& entry = Lld_access_array[i];
    entry.loader = in_pLoader;
    entry.init = in_InitCB;
    entry.load = in_LoadCB;
    entry.unload = in_UnloadCB;
    entry.type_id = static_cast<unsigned short>(in_uiTypeId);
    return true;
}

// The NI table is indexed directly by interface, so a later call for the same interface overwrites
// its entry.
bool TsLink3Proxy::fillLldNi(unsigned char in_ucInterface, unsigned int in_uiTypeId, lld_ni_setup_fn in_SetupCB,
                             lld_me_cmd_fn in_FromMeCmd, const Handle<LldNi, TSReferenceCount>& in_pLldNi) const {
    if (in_ucInterface >= MAX_NUM_IFC) return TELVARO_ASSERT(in_ucInterface < MAX_NUM_IFC), false;
    if (in_SetupCB == nullptr) return TELVARO_ASSERT(in_SetupCB), false;
    if (in_FromMeCmd == nullptr) return TELVARO_ASSERT(in_FromMeCmd), false;
    if (in_pLldNi.isNull()) return TELVARO_ASSERT(false == in_pLldNi.isNull()), false;
    lld_ni_entry& entry = Lld_NI[in_ucInterface];
    entry.setup = in_SetupCB;
    entry.from_me_cmd = in_FromMeCmd;
    // Only the raw pointer is stored, so the handle's holder has to keep the LldNi alive for as
    // long as the kit may call it.
    entry.lld = in_pLldNi.get();
    entry.type_id = static_cast<unsigned short>(in_uiTypeId);
    return true;
}

bool TsLink3Proxy::fillLldHdlc(unsigned char in_ucInterface, unsigned char in_ucChannel, unsigned int in_uiTypeId,
                               lld_chan_fn in_SetupCB, lld_chan_fn in_TeardownCB, lld_me_cmd_fn in_FromMeCmd,
                               lld_l2_cmd_fn in_FromL2Cmd, lld_getbuf_fn in_GetBufCB,
                               const Handle<LldHdlc, TSReferenceCount>& in_pLldHdlc) const {
    if (in_ucInterface >= MAX_NUM_IFC) return TELVARO_ASSERT(in_ucInterface < MAX_NUM_IFC), false;
    if (in_ucChannel >= MAX_B_CH_CEPT) return TELVARO_ASSERT(in_ucChannel < MAX_B_CH_CEPT), false;
    // The table has 32 entries, addressed by interface + channel.
    if (in_ucInterface + in_ucChannel >= MAX_NUM_IFC) {
        TELVARO_LOG_ERROR(*fileScopeLogger(), "HDLC entry of interface " << int(in_ucInterface) << " channel "
                                                 << int(in_ucChannel) << " lies outside the driver table");
        return TELVARO_ASSERT(in_ucInterface + in_ucChannel < MAX_NUM_IFC), false;
    }
    if (in_SetupCB == nullptr) return TELVARO_ASSERT(in_SetupCB), false;
    if (in_TeardownCB == nullptr) return TELVARO_ASSERT(in_TeardownCB), false;
    if (in_FromMeCmd == nullptr) return TELVARO_ASSERT(in_FromMeCmd), false;
    if (in_FromL2Cmd == nullptr) return TELVARO_ASSERT(in_FromL2Cmd), false;
    if (in_pLldHdlc.isNull()) return TELVARO_ASSERT(false == in_pLldHdlc.isNull()), false;
    // The entry is addressed by the sum of interface and channel, so interface 2, channel 3 uses
    // entry 5.
    lld_hdlc_entry& entry = ::Lld[in_ucInterface + in_ucChannel];
    entry.setup = in_SetupCB;
    entry.teardown = in_TeardownCB;
    entry.from_me_cmd = in_FromMeCmd;
    entry.from_l2_cmd = in_FromL2Cmd;
    // getbuf is the only callback not checked for null.
    entry.getbuf = in_GetBufCB;
    entry.type_id = static_cast<unsigned short>(in_uiTypeId);
    entry.lld = in_pLldHdlc.get();
    return true;
}

LldHdlc* TsLink3Proxy::getLldHdlcFromChanType(unsigned short in_usChannelId) const {
    // The channel id carries the interface in its high octet and the channel in its low octet. For
    // example, 0x0203 gives interface 2, channel 3, and so entry 5 of the HDLC table.
    const unsigned int ucInterface = in_usChannelId >> 8;
    const unsigned int ucChannel = in_usChannelId & 0xFF;
    if (ucInterface >= MAX_NUM_IFC) {
        TELVARO_LOG_ERROR(*fileScopeLogger(), "channel id 0x" << std::hex << in_usChannelId
                                                 << " names an interface outside the driver table");
        return TELVARO_ASSERT(ucInterface < MAX_NUM_IFC), nullptr;
    }
    if (ucChannel >= MAX_B_CH_CEPT) {
        TELVARO_LOG_ERROR(*fileScopeLogger(), "channel id 0x" << std::hex << in_usChannelId
                                                 << " names a channel outside the driver table");
        return TELVARO_ASSERT(ucChannel < MAX_B_CH_CEPT), nullptr;
    }
    if (ucInterface + ucChannel >= MAX_NUM_IFC) {
        TELVARO_LOG_ERROR(*fileScopeLogger(), "channel id 0x" << std::hex << in_usChannelId
                                                 << " lies outside the driver table");
        return TELVARO_ASSERT(ucInterface + ucChannel < MAX_NUM_IFC), nullptr;
    }
    // The lld pointer that fillLldHdlc stored for this entry is cast back to LldHdlc.
    return static_cast<LldHdlc*>(::Lld[ucInterface + ucChannel].lld);
}

bool TsLink3Proxy::sendHdlcL2Msg(unsigned char in_ucInterface, unsigned char in_ucChannel, lld_l2_msg& in_msg) const {
    if (in_ucInterface >= MAX_NUM_IFC) return TELVARO_ASSERT(in_ucInterface < MAX_NUM_IFC), false;
    if (in_ucChannel >= MAX_B_CH_CEPT) return TELVARO_ASSERT(in_ucChannel < MAX_B_CH_CEPT), false;
    if (in_ucInterface + in_ucChannel >= MAX_NUM_IFC) {
        return TELVARO_ASSERT(in_ucInterface + in_ucChannel < MAX_NUM_IFC), false;
    }
    // to_l2_msg is read from the table; fillLldHdlc does not set it. Success means the function
    // returned 0.
    lld_l2_msg_fn pfn = ::Lld[in_ucInterface + in_ucChannel].to_l2_msg;
    if (pfn == nullptr) {
        // The kit has not started this channel: nobody takes the message.
        TELVARO_LOG_ERROR(*fileScopeLogger(), "no layer-2 entry for interface " << int(in_ucInterface)
                                                 << " channel " << int(in_ucChannel));
        return false;
    }
    return pfn(&in_msg) == 0;
}

bool TsLink3Proxy::getBuf(unsigned char, unsigned char, unsigned short in_usLength, unsigned char** out_ppData,
                          unsigned short* out_pRefnum) {
    // Interface and channel are ignored, because every buffer comes from the one manager.
    TsLinkBuffer* pBuf = m_bufferManager.getBuffer(in_usLength, "lld/src/TsLink3Proxy", __LINE__);
    if (pBuf == nullptr) {
        ::Telvaro::Assertion(false, "!pBuf.isNull()", __FILE__, __LINE__);
        return false;
    }
    // A buffer that fails its check is still handed out: the id is set and true is returned, but
    // the data pointer is null.
    if (out_ppData != nullptr) *out_ppData = pBuf->check() ? pBuf->m_pucBuffer : nullptr;
    if (out_pRefnum != nullptr) *out_pRefnum = pBuf->m_usReferenceId;
    return true;
}

bool TsLink3Proxy::freeBuf(unsigned short in_usReferenceId) {
    // Gives the id and the block back to the manager. An unknown or already freed id fails an
    // assertion and gives false.
    return m_bufferManager.freeBuffer(in_usReferenceId);
}

unsigned char TsLink3Proxy::getInterfaceType(unsigned int in_uiInterface) const {
    if (in_uiInterface >= MAX_NUM_IFC) {
        TELVARO_ASSERT(in_uiInterface < MAX_NUM_IFC);
        // 255 is returned for an interface outside the table, after the assertion.
        return 255;
    }
    return Interface_type[in_uiInterface];
}

} // namespace Telvaro
