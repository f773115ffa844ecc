// The link-layer proxy, the kit's driver tables and the stack buffers.
#include "TsLink3Proxy.h"

#include "LldHdlc.h"
#include "LldNi.h"

#include <telvaro/Assertion.h>
#include <telvaro/AceCleanup.h>
#include <telvaro/MemAllocator.h>

#include <cstdio>
#include <new>
#include <sstream>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.pstn.zuredidu.TsLink3Proxy")

namespace Telvaro {

namespace {

const char* const BUFFER_ACCOUNT = "TsLinkSizedBuffer";

// Every pool block starts with this header; the buffer object follows it.
struct BlockHeader {
    std::size_t m_szBlock;
    unsigned long long m_ullPad;
};

} // namespace

ACE_Recursive_Thread_Mutex& getStackKitMutex() {
    static ACE_Recursive_Thread_Mutex* s_pMutex = new ACE_Recursive_Thread_Mutex();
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
    if (m_pucBuffer == m_aucBuffer && m_beforeBufferMagic == s_uiMAGIC_TOKEN && m_afterBufferMagic == s_uiMAGIC_TOKEN) {
        return true;
    }
    std::string strDump;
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
    return false;
}

template class TsLinkSizedBuffer<270>;
template class TsLinkSizedBuffer<65536>;

TsLinkBufferManager::TsLinkBufferManager()
    : ObjectWithLoggerImpl(Logger("voxmantle.pstn.zuredidu.TsLink3Proxy.buffer")), m_ulNextId(0), m_szInUse(0),
      m_szLargeBlocks(0), m_szVeryLargeBlocks(0) {}

TsLinkBufferManager::~TsLinkBufferManager() {
    std::size_t szReported = 0;
    for (TsLinkBuffer* pBuffer : m_vecTable) {
        if (pBuffer == nullptr) continue;
        ++szReported;
        TELVARO_LOG_WARN(getLogger(), "TsLinkBuffer not release correctly"
                                          << ". Was allocated at " << (pBuffer->m_szAllocFile ? pBuffer->m_szAllocFile : "?")
                                          << ":" << pBuffer->m_ulAllocLine);
    }
    // Buffers still in use are left allocated: whoever holds their id may
    // still write to them.
    const std::size_t szLargeBack = m_vecLargeFree.size();
    const std::size_t szVeryLargeBack = m_vecVeryLargeFree.size();
    for (void* p : m_vecLargeFree) {
        DefaultStaticMemAllocator::deallocate(p, sizeof(BlockHeader) + sizeof(LargeBuffer), BUFFER_ACCOUNT);
    }
    for (void* p : m_vecVeryLargeFree) {
        DefaultStaticMemAllocator::deallocate(p, sizeof(BlockHeader) + sizeof(VeryLargeBuffer), BUFFER_ACCOUNT);
    }
    if (szReported == 0) {
        if (szLargeBack != m_szLargeBlocks || szVeryLargeBack != m_szVeryLargeBlocks) {
            TELVARO_LOG_ERROR(getLogger(), "Memory leak in stack buffer pools: "
                                               << (m_szLargeBlocks - szLargeBack) + (m_szVeryLargeBlocks - szVeryLargeBack)
                                               << " block(s)");
        }
    }
}

void* TsLinkBufferManager::takeBlock(std::vector<void*>& io_freeList, std::size_t in_szSize) {
    if (!io_freeList.empty()) {
        void* p = io_freeList.back();
        io_freeList.pop_back();
        return p;
    }
    void* p = DefaultStaticMemAllocator::allocate(in_szSize, BUFFER_ACCOUNT);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

TsLinkBuffer* TsLinkBufferManager::getBuffer(unsigned short in_usMinSize, const char* in_szFile,
                                             unsigned long in_ulLine) {
    std::lock_guard<std::mutex> lock(m_mutex);
    unsigned long ulId = 0;
    if (!m_vecFreeIds.empty()) {
        ulId = m_vecFreeIds.back();
    } else {
        ulId = m_ulNextId;
    }
    if (ulId >= MAX_BUFFERS) {
        // Every id is in use: a truncated id would name a buffer already
        // handed out, so the request is refused.
        ::Telvaro::Assertion(false, "referenceId < ((unsigned short)(-1))", __FILE__, __LINE__);
        return nullptr;
    }
    if (!m_vecFreeIds.empty()) m_vecFreeIds.pop_back();
    else ++m_ulNextId;

    TsLinkBuffer* pBuffer = nullptr;
    if (in_usMinSize <= LargeBuffer::getBufferSize()) {
        const std::size_t szBlock = sizeof(BlockHeader) + sizeof(LargeBuffer);
        const std::size_t szBefore = m_vecLargeFree.size();
        void* pBlock = takeBlock(m_vecLargeFree, szBlock);
        if (szBefore == 0) ++m_szLargeBlocks;
        static_cast<BlockHeader*>(pBlock)->m_szBlock = LargeBuffer::getBufferSize();
        pBuffer = new (static_cast<BlockHeader*>(pBlock) + 1) LargeBuffer();
    } else {
        TELVARO_LOG_WARN(*fileScopeLogger(), "allocating very large buffer (size=" << in_usMinSize
                                                                                    << ").  This is not expected!");
        const std::size_t szBlock = sizeof(BlockHeader) + sizeof(VeryLargeBuffer);
        const std::size_t szBefore = m_vecVeryLargeFree.size();
        void* pBlock = takeBlock(m_vecVeryLargeFree, szBlock);
        if (szBefore == 0) ++m_szVeryLargeBlocks;
        static_cast<BlockHeader*>(pBlock)->m_szBlock = VeryLargeBuffer::getBufferSize();
        pBuffer = new (static_cast<BlockHeader*>(pBlock) + 1) VeryLargeBuffer();
    }
    pBuffer->m_usReferenceId = static_cast<unsigned short>(ulId);
    pBuffer->m_szAllocFile = in_szFile;
    pBuffer->m_ulAllocLine = in_ulLine;
    if (m_vecTable.size() <= ulId) m_vecTable.resize(ulId + 1, nullptr);
    m_vecTable[ulId] = pBuffer;
    ++m_szInUse;
    TELVARO_LOG_DEBUG(getLogger(), "TsLinkBufferManager::getBuffer gave reference " << ulId);
    return pBuffer;
}

void TsLinkBufferManager::releaseBuffer(TsLinkBuffer* in_pBuffer) {
    const std::size_t szSize = in_pBuffer->getSize();
    in_pBuffer->~TsLinkBuffer();
    BlockHeader* pHeader = reinterpret_cast<BlockHeader*>(in_pBuffer) - 1;
    if (szSize == LargeBuffer::getBufferSize()) m_vecLargeFree.push_back(pHeader);
    else m_vecVeryLargeFree.push_back(pHeader);
}

bool TsLinkBufferManager::freeBuffer(unsigned short in_usReferenceId) {
    std::lock_guard<std::mutex> lock(m_mutex);
    TsLinkBuffer* pBuf = in_usReferenceId < m_vecTable.size() ? m_vecTable[in_usReferenceId] : nullptr;
    if (pBuf == nullptr) {
        ::Telvaro::Assertion(false, "!pBuf.isNull()", __FILE__, __LINE__);  // never handed out, or freed already
        return false;
    }
    m_vecTable[in_usReferenceId] = nullptr;
    m_vecFreeIds.push_back(in_usReferenceId);
    --m_szInUse;
    releaseBuffer(pBuf);
    TELVARO_LOG_DEBUG(getLogger(), "TsLinkBufferManager::freeBuffer tookback reference " << in_usReferenceId);
    return true;
}

bool TsLinkBufferManager::checkBuffer(unsigned short in_usReferenceId) {
    std::lock_guard<std::mutex> lock(m_mutex);
    TsLinkBuffer* pBuf = in_usReferenceId < m_vecTable.size() ? m_vecTable[in_usReferenceId] : nullptr;
    if (pBuf == nullptr) {
        ::Telvaro::Assertion(false, "!pBuf.isNull()", __FILE__, __LINE__);
        return false;
    }
    return pBuf->check();
}

std::size_t TsLinkBufferManager::getBuffersInUse() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_szInUse;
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
[[maybe_unused]] TsLink3Proxy* const s_pProxyAtLoad = TsLink3Proxy::getInstance();
}

bool TsLink3Proxy::fillLldAccess(unsigned int in_uiTypeId, lld_init_fn in_InitCB, lld_chan_fn in_LoadCB,
                                 lld_chan_fn in_UnloadCB, LldLoader* in_pLoader) const {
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

bool TsLink3Proxy::fillLldNi(unsigned char in_ucInterface, unsigned int in_uiTypeId, lld_ni_setup_fn in_SetupCB,
                             lld_me_cmd_fn in_FromMeCmd, const Handle<LldNi, TSReferenceCount>& in_pLldNi) const {
    if (in_ucInterface >= MAX_NUM_IFC) return TELVARO_ASSERT(in_ucInterface < MAX_NUM_IFC), false;
    if (in_SetupCB == nullptr) return TELVARO_ASSERT(in_SetupCB), false;
    if (in_FromMeCmd == nullptr) return TELVARO_ASSERT(in_FromMeCmd), false;
    if (in_pLldNi.isNull()) return TELVARO_ASSERT(false == in_pLldNi.isNull()), false;
    lld_ni_entry& entry = Lld_NI[in_ucInterface];
    entry.setup = in_SetupCB;
    entry.from_me_cmd = in_FromMeCmd;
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
    lld_hdlc_entry& entry = ::Lld[in_ucInterface + in_ucChannel];
    entry.setup = in_SetupCB;
    entry.teardown = in_TeardownCB;
    entry.from_me_cmd = in_FromMeCmd;
    entry.from_l2_cmd = in_FromL2Cmd;
    entry.getbuf = in_GetBufCB;
    entry.type_id = static_cast<unsigned short>(in_uiTypeId);
    entry.lld = in_pLldHdlc.get();
    return true;
}

LldHdlc* TsLink3Proxy::getLldHdlcFromChanType(unsigned short in_usChannelId) const {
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
    return static_cast<LldHdlc*>(::Lld[ucInterface + ucChannel].lld);
}

bool TsLink3Proxy::sendHdlcL2Msg(unsigned char in_ucInterface, unsigned char in_ucChannel, lld_l2_msg& in_msg) const {
    if (in_ucInterface >= MAX_NUM_IFC) return TELVARO_ASSERT(in_ucInterface < MAX_NUM_IFC), false;
    if (in_ucChannel >= MAX_B_CH_CEPT) return TELVARO_ASSERT(in_ucChannel < MAX_B_CH_CEPT), false;
    if (in_ucInterface + in_ucChannel >= MAX_NUM_IFC) {
        return TELVARO_ASSERT(in_ucInterface + in_ucChannel < MAX_NUM_IFC), false;
    }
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
    TsLinkBuffer* pBuf = m_bufferManager.getBuffer(in_usLength, "lld/src/TsLink3Proxy", __LINE__);
    if (pBuf == nullptr) {
        ::Telvaro::Assertion(false, "!pBuf.isNull()", __FILE__, __LINE__);
        return false;
    }
    if (out_ppData != nullptr) *out_ppData = pBuf->check() ? pBuf->m_pucBuffer : nullptr;
    if (out_pRefnum != nullptr) *out_pRefnum = pBuf->m_usReferenceId;
    return true;
}

bool TsLink3Proxy::freeBuf(unsigned short in_usReferenceId) {
    return m_bufferManager.freeBuffer(in_usReferenceId);
}

unsigned char TsLink3Proxy::getInterfaceType(unsigned int in_uiInterface) const {
    if (in_uiInterface >= MAX_NUM_IFC) {
        TELVARO_ASSERT(in_uiInterface < MAX_NUM_IFC);
        return 255;
    }
    return Interface_type[in_uiInterface];
}

} // namespace Telvaro
