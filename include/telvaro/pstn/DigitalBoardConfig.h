// A digital board and its digital interfaces, kept by interface ID.
#ifndef TELVARO_PSTN_DIGITALBOARDCONFIG_H
#define TELVARO_PSTN_DIGITALBOARDCONFIG_H

#include <telvaro/Handle.h>
#include <telvaro/pstn/DigitalInterfaceConfig.h>
#include <telvaro/pstn/BoardConfig.h>

#include <cstdint>
#include <map>
#include <vector>

namespace Telvaro {
namespace Pstn {

class DigitalBoardConfig : public BoardConfig {
public:
    TELVARO_CLASS_MEM_ALLOCATOR("DigitalBoardConfig")

    typedef std::map<std::uint32_t, TSHandle<DigitalInterfaceConfig>> DigitalInterfaceConfigMap;
    typedef std::vector<TSHandle<DigitalInterfaceConfig>> DigitalInterfaceConfigVector;

    DigitalBoardConfig();
    ~DigitalBoardConfig() override;

    // Files the interface under its ID (ownership passes, also on refusal)
    // and makes this board its board; a duplicate ID is refused and the
    // offered interface deleted.
    bool addDigitalInterfaceConfig(DigitalInterfaceConfig* in_pNewDigitalInterfaceConfig);
    // Null when absent (after an ERROR line).
    TSHandle<DigitalInterfaceConfig> getDigitalInterfaceConfig(std::uint32_t in_uiID) const;
    // Every interface in ascending ID order; the vector must be empty.
    bool getDigitalInterfacesConfig(DigitalInterfaceConfigVector& out_vecDigitalInterfaceConfig) const;

private:
    DigitalInterfaceConfigMap m_mapDigitalInterfaceConfig;
};

// Orders by interface ID; a null handle raises an assertion and orders false.
bool isDigitalInterfaceLessThan(TSHandle<DigitalInterfaceConfig> in_hX, TSHandle<DigitalInterfaceConfig> in_hY);

} // namespace Pstn
} // namespace Telvaro

#endif
