// An analog board and its analog interfaces, kept by interface ID.
#ifndef TELVARO_PSTN_ANALOGBOARDCONFIG_H
#define TELVARO_PSTN_ANALOGBOARDCONFIG_H

#include <telvaro/Handle.h>
#include <telvaro/pstn/AnalogInterfaceConfig.h>
#include <telvaro/pstn/BoardConfig.h>

#include <cstdint>
#include <map>
#include <vector>

namespace Telvaro {
namespace Pstn {

class AnalogBoardConfig : public BoardConfig {
public:
    TELVARO_CLASS_MEM_ALLOCATOR("AnalogBoardConfig")

    typedef std::map<std::uint32_t, TSHandle<AnalogInterfaceConfig>> AnalogInterfaceConfigMap;
    typedef std::vector<TSHandle<AnalogInterfaceConfig>> AnalogInterfaceConfigVector;

    AnalogBoardConfig();
    ~AnalogBoardConfig() override;

    // Files the interface under its ID (ownership passes, also on refusal)
    // and makes this board its board; a duplicate ID is refused and the
    // offered interface deleted.
    bool addAnalogInterfaceConfig(AnalogInterfaceConfig* in_pNewAnalogInterfaceConfig);
    // Null when absent (after an ERROR line).
    TSHandle<AnalogInterfaceConfig> getAnalogInterfaceConfig(std::uint32_t in_uiID) const;
    // Every interface in ascending ID order; the vector must be empty.
    bool getAnalogInterfacesConfig(AnalogInterfaceConfigVector& out_vecAnalogInterfaceConfig) const;

private:
    AnalogInterfaceConfigMap m_mapAnalogInterfaceConfig;
};

// Orders by interface ID; a null handle raises an assertion and orders false.
bool isAnalogInterfaceLessThan(TSHandle<AnalogInterfaceConfig> in_hX, TSHandle<AnalogInterfaceConfig> in_hY);

} // namespace Pstn
} // namespace Telvaro

#endif
