// The Korvani board provider: the thread groups of its board library and
// the bit order of its media streams.
#ifndef TELVARO_PSTN_KORVANIPROVIDERCONFIG_H
#define TELVARO_PSTN_KORVANIPROVIDERCONFIG_H

#include <telvaro/MemAllocator.h>
#include <telvaro/Object.h>
#include <telvaro/Priority.h>
#include <telvaro/pstn/ProviderConfig.h>

#include <cstdint>

namespace Telvaro {
namespace Pstn {

// Size and priority of one group of threads of the board library.
class KorvaniThreadGroupConfig : public virtual Object {
public:
    TELVARO_CLASS_MEM_ALLOCATOR("KorvaniThreadGroupConfig")

    // Count 0 until the reader sets it, priority NORMAL.
    KorvaniThreadGroupConfig();
    KorvaniThreadGroupConfig(const KorvaniThreadGroupConfig& in_other);
    KorvaniThreadGroupConfig& operator=(const KorvaniThreadGroupConfig& in_other);
    ~KorvaniThreadGroupConfig() override;

    std::uint32_t getCount() const { return m_uiCount; }
    void setCount(std::uint32_t in_uiCount) { m_uiCount = in_uiCount; }
    const Priority& getPriority() const { return m_priority; }
    void setPriority(const Priority& in_priority) { m_priority = in_priority; }

private:
    std::uint32_t m_uiCount;
    Priority m_priority;
};

class KorvaniProviderConfig : public virtual ProviderConfig {
public:
    TELVARO_CLASS_MEM_ALLOCATOR("KorvaniProviderConfig")

    // Named "korvani"; both reverse-bits flags false.
    KorvaniProviderConfig();
    ~KorvaniProviderConfig() override;

    // The thread groups are members: the setters copy count and priority.
    const KorvaniThreadGroupConfig& getBChannelsThreads() const { return m_BChannelsThreads; }
    void setBChannelsThreads(const KorvaniThreadGroupConfig& in_group) { m_BChannelsThreads = in_group; }
    const KorvaniThreadGroupConfig& getDChannelsThreads() const { return m_DChannelsThreads; }
    void setDChannelsThreads(const KorvaniThreadGroupConfig& in_group) { m_DChannelsThreads = in_group; }

    bool getRxMediaStreamsReverseBits() const { return m_bRxMediaStreamsReverseBits; }
    void setRxMediaStreamsReverseBits(bool in_bReverse) { m_bRxMediaStreamsReverseBits = in_bReverse; }
    bool getTxMediaStreamsReverseBits() const { return m_bTxMediaStreamsReverseBits; }
    void setTxMediaStreamsReverseBits(bool in_bReverse) { m_bTxMediaStreamsReverseBits = in_bReverse; }

private:
    KorvaniThreadGroupConfig m_BChannelsThreads;
    KorvaniThreadGroupConfig m_DChannelsThreads;
    bool m_bRxMediaStreamsReverseBits;
    bool m_bTxMediaStreamsReverseBits;
};

} // namespace Pstn
} // namespace Telvaro

#endif
