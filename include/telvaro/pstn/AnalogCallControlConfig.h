// The analog call control: FXO and FXS configurations, each kind by its own
// ID.
#ifndef TELVARO_PSTN_ANALOGCALLCONTROLCONFIG_H
#define TELVARO_PSTN_ANALOGCALLCONTROLCONFIG_H

#include <telvaro/Handle.h>
#include <telvaro/MemAllocator.h>
#include <telvaro/Object.h>

#include <cstdint>
#include <map>

namespace Telvaro {
namespace Pstn {

class AnalogFxoConfig;
class AnalogFxsConfig;

class AnalogCallControlConfig : public virtual Object {
public:
    TELVARO_CLASS_MEM_ALLOCATOR("AnalogCallControlConfig")

    typedef std::map<std::uint32_t, TSHandle<AnalogFxoConfig>> FxoConfigMap;
    typedef std::map<std::uint32_t, TSHandle<AnalogFxsConfig>> FxsConfigMap;

    AnalogCallControlConfig();
    ~AnalogCallControlConfig() override;

    // Take ownership; a duplicate ID (within the kind) is refused and the
    // offered configuration deleted.
    bool addFXOConfig(AnalogFxoConfig* pFxoConfig);
    bool addFXSConfig(AnalogFxsConfig* pFxsConfig);
    const FxoConfigMap& getFxoConfigs() const { return m_mapFxoConfigs; }
    const FxsConfigMap& getFxsConfigs() const { return m_mapFxsConfigs; }

    // Some FXO, then some FXS configuration (each in ascending ID order)
    // applies to the line with this long unique id.
    bool hasAnalogCallControlConfig(const char* in_szInterfaceUniqueId) const;

private:
    AnalogCallControlConfig(const AnalogCallControlConfig&) = delete;
    AnalogCallControlConfig& operator=(const AnalogCallControlConfig&) = delete;

    FxoConfigMap m_mapFxoConfigs;
    FxsConfigMap m_mapFxsConfigs;
};

} // namespace Pstn
} // namespace Telvaro

#endif
