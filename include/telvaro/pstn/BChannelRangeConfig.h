// A range of B-channels of one interface inside a channel group, with the
// call-control configuration (ISDN group or FXO configuration) that governs
// them.  Its references do not own: the objects they name outlive it.
#ifndef TELVARO_PSTN_BCHANNELRANGECONFIG_H
#define TELVARO_PSTN_BCHANNELRANGECONFIG_H

#include <telvaro/LimitedObjPtr.h>
#include <telvaro/MemAllocator.h>
#include <telvaro/Object.h>

#include <cstdint>

namespace Telvaro {
namespace Pstn {

class InterfaceConfig;
class IsdnCommonConfig;
class AnalogFxoConfig;

class BChannelRangeConfig : public virtual Object {
public:
    TELVARO_CLASS_MEM_ALLOCATOR("BChannelRangeConfig")

    BChannelRangeConfig();
    ~BChannelRangeConfig() override;

    std::uint32_t getFirstChannel() const { return m_uiFirstChannel; }
    void setFirstChannel(std::uint32_t in_uiFirstChannel) { m_uiFirstChannel = in_uiFirstChannel; }
    // Inclusive.
    std::uint32_t getLastChannel() const { return m_uiLastChannel; }
    void setLastChannel(std::uint32_t in_uiLastChannel) { m_uiLastChannel = in_uiLastChannel; }

    // Each stores the object when it differs from the one held; null is
    // refused.
    bool setInterfaceConfig(const LimitedObjPtr<InterfaceConfig>& in_pInterfaceConfig);
    bool setIsdnCommonConfig(const LimitedObjPtr<IsdnCommonConfig>& in_pIsdnCommonConfig);
    bool setFxoConfig(const LimitedObjPtr<AnalogFxoConfig>& in_pFxoConfig);

    const LimitedObjPtr<InterfaceConfig>& getInterfaceConfig() const { return m_pInterfaceConfig; }
    const LimitedObjPtr<IsdnCommonConfig>& getIsdnCommonConfig() const { return m_pIsdnCommonConfig; }
    const LimitedObjPtr<AnalogFxoConfig>& getFxoConfig() const { return m_pFxoConfig; }

private:
    BChannelRangeConfig(const BChannelRangeConfig&) = delete;
    BChannelRangeConfig& operator=(const BChannelRangeConfig&) = delete;

    std::uint32_t m_uiFirstChannel;
    std::uint32_t m_uiLastChannel;
    LimitedObjPtr<InterfaceConfig> m_pInterfaceConfig;
    LimitedObjPtr<IsdnCommonConfig> m_pIsdnCommonConfig;
    LimitedObjPtr<AnalogFxoConfig> m_pFxoConfig;
};

} // namespace Pstn
} // namespace Telvaro

#endif
