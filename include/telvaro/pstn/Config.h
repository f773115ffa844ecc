// The root of the PSTN configuration tree: the board providers, every board
// of the installation and the call-control configuration.  Filled once by
// one thread (the configuration reader derives from it), then only read.
#ifndef TELVARO_PSTN_CONFIG_H
#define TELVARO_PSTN_CONFIG_H

#include <telvaro/Handle.h>
#include <telvaro/MemAllocator.h>
#include <telvaro/Object.h>
#include <telvaro/pstn/AnalogBoardConfig.h>
#include <telvaro/pstn/CallControlConfig.h>
#include <telvaro/pstn/DigitalBoardConfig.h>
#include <telvaro/pstn/ProviderConfig.h>

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>

namespace Telvaro {
namespace Pstn {

class Config : public virtual Object {
public:
    TELVARO_CLASS_MEM_ALLOCATOR("Config")

    typedef std::unordered_map<std::string, TSHandle<ProviderConfig>> ProviderConfigMap;
    typedef std::map<std::uint32_t, TSHandle<DigitalBoardConfig>> DigitalBoardConfigMap;
    typedef std::map<std::uint32_t, TSHandle<AnalogBoardConfig>> AnalogBoardConfigMap;

    Config();
    ~Config() override;

    // Files the provider under its name (exact, case-sensitive; ownership
    // passes, also on refusal); a name already used is refused.
    bool addProviderConfig(ProviderConfig* in_pNewProviderConfig);
    // Null when absent (after an ERROR line).
    TSHandle<ProviderConfig> getProviderConfig(const char* in_szName) const;

    // Files a board by its kind (digital first, then analog); a board of
    // neither kind is deleted and false answered, without a log line.
    bool addBoardConfig(BoardConfig* in_pNewBoardConfig);
    // Board IDs are unique across both kinds: an ID already used by a board
    // of either kind is refused and the offered board deleted.
    bool addDigitalBoardConfig(DigitalBoardConfig* in_pNewDigitalBoardConfig);
    bool addAnalogBoardConfig(AnalogBoardConfig* in_pNewAnalogBoardConfig);

    // Look in the map of that kind only; null when absent (after an ERROR line).
    TSHandle<DigitalBoardConfig> getDigitalBoardConfig(std::uint32_t in_uiBoardID) const;
    TSHandle<AnalogBoardConfig> getAnalogBoardConfig(std::uint32_t in_uiBoardID) const;
    // The interface of that ID on the board of that ID; null when either is absent.
    TSHandle<DigitalInterfaceConfig> getDigitalInterfaceConfig(std::uint32_t in_uiBoardID,
                                                               std::uint32_t in_uiInterfaceID) const;
    TSHandle<AnalogInterfaceConfig> getAnalogInterfaceConfig(std::uint32_t in_uiBoardID,
                                                             std::uint32_t in_uiInterfaceID) const;

    // The boards of one kind in ascending ID order.
    const DigitalBoardConfigMap& getDigitalBoardConfigMap() const { return m_mapDigitalBoardConfig; }
    const AnalogBoardConfigMap& getAnalogBoardConfigMap() const { return m_mapAnalogBoardConfig; }

    // Every provider by name (no defined order).
    const ProviderConfigMap& getProviderConfigMap() const { return m_mapProviderConfig; }

    // Takes ownership and replaces the call control held; null is refused.
    bool setCallControlConfig(CallControlConfig* pCallControlConfig);
    // Shares the call control; null is refused, the one already held kept.
    bool setCallControlConfig(const TSHandle<CallControlConfig>& in_hCallControlConfig);
    // Null until set.
    const TSHandle<CallControlConfig>& getCallControlConfig() const { return m_hCallControlConfig; }

protected:
    // Exchanges the whole content (providers, boards, call control) with
    // io_other: the configuration reader fills a model of its own and takes
    // it over only when the whole file was read.
    void swapContent(Config& io_other);

private:
    Config(const Config&) = delete;
    Config& operator=(const Config&) = delete;

    ProviderConfigMap m_mapProviderConfig;
    DigitalBoardConfigMap m_mapDigitalBoardConfig;
    AnalogBoardConfigMap m_mapAnalogBoardConfig;
    // Every board of either kind: keeps board IDs unique across kinds.
    std::map<std::uint32_t, TSHandle<BoardConfig>> m_mapBoardConfig;
    TSHandle<CallControlConfig> m_hCallControlConfig;
};

} // namespace Pstn
} // namespace Telvaro

#endif
